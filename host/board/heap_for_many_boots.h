// A process that boots the board again and again frees and allocates the same
// large buffers (a boot's events) every time. Left alone, the C library hands
// them back to the kernel at each free and the next boot pays a page fault per
// page to get them again.
#pragma once

namespace board {

// Keeps freed memory in the process for the next boot. Call once, early.
void KeepFreedMemoryForNextBoot();

}  // namespace board
