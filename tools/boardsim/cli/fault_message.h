// A module's fault on standard error: one line that names the image, the
// instruction's address, its function, the cause and the instruction as
// text; a warning when the image came without its unstripped twin.
#pragma once

#include "host/board/module_fault.h"

namespace boardsim {

void PrintFault(const board::ModuleFault& fault);

}  // namespace boardsim
