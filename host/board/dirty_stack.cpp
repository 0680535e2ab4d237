#include "host/board/dirty_stack.h"

#include <vector>

namespace board {

void DirtyStack(cpu::Processor& processor, uint64_t top) {
  processor.Write(top - kDirtyStackSize, std::vector<uint8_t>(kDirtyStackSize, kStackLeftover));
}

}  // namespace board
