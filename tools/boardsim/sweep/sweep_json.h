// A sweep's outcome as JSON, for scripts: every run by its value, how its
// boots ended, and per module its accesses and what differs from the first
// value's run, decoded as the table shows it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/boardsim/sweep/sweep.h"

namespace boardsim {

nlohmann::ordered_json SweepJson(const std::string& field,
                                 const std::vector<SweepOutcome>& outcomes);

}  // namespace boardsim
