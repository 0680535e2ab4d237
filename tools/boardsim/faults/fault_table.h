// A fault sweep as people read it (one row per injected fault, rows of the
// same outcome folded) and as scripts read it (every fault its own object).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/boardsim/faults/fault_sweep.h"

namespace boardsim {

void PrintFaultTable(std::ostream& out, const FaultSweep& sweep,
                     const std::vector<uint64_t>& statuses);

nlohmann::ordered_json FaultSweepJson(const FaultSweep& sweep);

// Runs with any finding, the clean run included.
size_t RunsWithFindings(const FaultSweep& sweep);

}  // namespace boardsim
