// The human summary of a run: per boot, what each module did.
#pragma once

#include <iosfwd>

#include "host/board/board.h"

namespace boardsim {

void PrintSummary(std::ostream& out, const board::Board& board);
// The same for the last boot alone, right after it: a long run reports as it
// goes and need not keep every boot's events.
void PrintLastBootSummary(std::ostream& out, const board::Board& board);

}  // namespace boardsim
