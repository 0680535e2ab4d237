// Where the virtual board puts things in an emulated address space. The same
// plan serves the IA-32 and the x86-64 worlds: everything lies below 4 GiB.
#pragma once

#include <cstdint>

namespace board::cpu {

constexpr uint64_t kPageSize = 0x1000;

// Service stubs and the return trap, one 16-byte slot each.
constexpr uint64_t kStubBase = 0x00010000;
constexpr uint64_t kStubSize = 0x00010000;
constexpr uint64_t kStubSlotSize = 16;
// Slot 0 of the first stub page, where every call into an image returns to.
constexpr uint64_t kReturnTrap = kStubBase;

// The flat descriptor table of the IA-32 world.
constexpr uint64_t kGdtBase = 0x00020000;

// The stack that calls into images run on.
constexpr uint64_t kStackBase = 0x00100000;
constexpr uint64_t kStackSize = 0x00100000;
// Mapped and watched below the stack, so that code running past its bottom
// is reported and goes on rather than faulting at once.
constexpr uint64_t kStackGuardSize = 0x00010000;
constexpr uint64_t kStackGuardBase = kStackBase - kStackGuardSize;

// Tables, handles and records that the firmware core models keep in memory.
constexpr uint64_t kCoreDataBase = 0x00400000;
constexpr uint64_t kCoreDataSize = 0x00400000;

// The pool that the firmware services hand out.
constexpr uint64_t kPoolBase = 0x01000000;
constexpr uint64_t kPoolSize = 0x01000000;

// Loaded images, each at its own 1 MiB-aligned place.
constexpr uint64_t kImageBase = 0x10000000;
constexpr uint64_t kImageSlot = 0x00100000;
constexpr uint64_t kImageAreaSize = 0x10000000;

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace board::cpu
