// The human summary of a run: per boot, what each module did.
#pragma once

#include <iosfwd>

#include "host/board/board.h"

namespace boardsim {

void PrintSummary(std::ostream& out, const board::Board& board);

}  // namespace boardsim
