#include "host/board/dirty_stack.h"

#include <vector>

namespace board {

void DirtyStack(cpu::Engine& engine, uint64_t top) {
  engine.Write(top - kDirtyStackSize, std::vector<uint8_t>(kDirtyStackSize, kStackLeftover));
}

}  // namespace board
