// Memory-mapped register primitives: one byte-wide bus access per call,
// never merged, repeated or reordered (the volatile access and the compiler
// barrier keep each one where the code puts it).
#pragma once

#include "uefi/base_types.h"

inline UINT8 MmioLoad8(UINT64 Address) {
  UINT8 Value = *reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Address));
  __asm__ __volatile__("" : : : "memory");
  return Value;
}

inline UINT8 MmioStore8(UINT64 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Address)) = Value;
  __asm__ __volatile__("" : : : "memory");
  return Value;
}
