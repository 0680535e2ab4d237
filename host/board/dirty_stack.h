// The stack a module's code finds is never clean on a real platform: the
// firmware's own code ran on it first. The board fills the part of each
// stack that calls use with a pattern, so that a module reading a local it
// never wrote (an OR into an unset size, a flag tested before it is set)
// reads what a pointer or a count made of leftovers would hold, not zero.
#pragma once

#include <cstdint>

#include "host/cpu/processor.h"

namespace board {

constexpr uint8_t kStackLeftover = 0xA5;
// Far more than the deepest call of the shipped images uses (a 361-byte copy
// of "Setup" and a few frames).
constexpr uint64_t kDirtyStackSize = 0x4000;

// Fills the kDirtyStackSize bytes below top with kStackLeftover.
void DirtyStack(cpu::Processor& processor, uint64_t top);

}  // namespace board
