// A small ELF file for gdb that names the board's return trap: the address
// every call into image code returns to, which no image holds. It is the
// file's entry point too, so that gdb ends a backtrace there, as it ends one
// at a program's entry, instead of unwinding on through the stub page.
#pragma once

#include <cstdint>
#include <string>

#include "host/cpu/memory_map.h"

namespace board::debug {

inline constexpr char kReturnTrapName[] = "BoardReturnTrap";
// gdb names a caller by the byte before its return address: the function
// starts a slot before the trap, where nothing is mapped and the stub shows
// gdb breakpoints, and covers the trap's slot, which holds them as every
// stub slot does.
inline constexpr uint64_t kReturnTrapStart = cpu::kStubBase - cpu::kStubSlotSize;
inline constexpr uint64_t kReturnTrapEnd = cpu::kStubBase + cpu::kStubSlotSize;
inline constexpr uint8_t kReturnTrapByte = 0xCC;

// An executable of the phase's processor (IA-32 for PEI, x86-64 otherwise)
// with one function symbol over the trap's slot, whose bytes it holds as
// the board does.
std::string ReturnTrapFile(bool x86_64);

}  // namespace board::debug
