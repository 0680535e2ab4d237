/*
 * Asks the C library's allocator, through mallopt, to hold on to large freed buffers.
 */
#include "host/board/heap_for_many_boots.h"

#include <malloc.h>

namespace board {

void KeepFreedMemoryForNextBoot() {
  constexpr int kLargeBuffer = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargeBuffer);
}

}  // namespace board
