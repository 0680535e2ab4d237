// The table a sweep prints: runs that did the same grouped into one row,
// and per module what differs from the run with the first value.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/boardsim/sweep/sweep.h"

namespace boardsim {

void PrintSweepTable(std::ostream& out, const std::string& field,
                     const std::vector<SweepOutcome>& outcomes);

}  // namespace boardsim
