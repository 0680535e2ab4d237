// Whether the faults a run injected met their calls: one that never did
// tested nothing, and the user should know.
#pragma once

#include <string>
#include <vector>

#include "host/board/board.h"

namespace boardsim {

// One line per injected fault that was not delivered, saying how often the
// image called the service in the run.
std::vector<std::string> UndeliveredFaults(const board::Board& board);

}  // namespace boardsim
