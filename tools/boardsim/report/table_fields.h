// The summary's lines for the platform-table service: the fields of its
// working copies that BoardTablePei patches.
#pragma once

#include <iosfwd>

#include "host/board/board.h"

namespace boardsim {

void PrintPatchedTableFields(std::ostream& out, const board::BootRecord& boot);

}  // namespace boardsim
