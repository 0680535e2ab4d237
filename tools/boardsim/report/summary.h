// The human summary of a run: per boot, what each module did.
#pragma once

#include <iosfwd>

#include "host/board/board.h"

namespace boardsim {

// sio_ignores_key: the chip ignores its key (--device-fault sio-ignores-key),
// so that a key written enters no configuration mode.
void PrintSummary(std::ostream& out, const board::Board& board, bool sio_ignores_key = false);
// The same for the last boot alone, right after it: a long run reports as it
// goes and need not keep every boot's events.
void PrintLastBootSummary(std::ostream& out, const board::Board& board,
                          bool sio_ignores_key = false);

}  // namespace boardsim
