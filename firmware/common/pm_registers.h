// The chipset's ACPI MMIO block and the byte registers of its PM window.
#pragma once

#include "mmio.h"
#include "uefi/base_types.h"

constexpr UINT64 AcpiMmioBase = 0xFED80000;
constexpr UINT64 kPmRegisterWindow = AcpiMmioBase + 0x300;

inline UINT8 PmRegRead(UINT8 Register) {
  return MmioLoad8(kPmRegisterWindow + Register);
}

inline UINT8 PmRegWrite(UINT8 Register, UINT8 Value) {
  return MmioStore8(kPmRegisterWindow + Register, Value);
}
