// The memory-mapped PCI Express configuration window.
#pragma once

#include "uefi/base_types.h"

// Maps bus, device, function and offset to one address: 0, 0x14, 3, 0x40 give 0xE00A3040.
constexpr UINT64 kPciEcamBase = 0xE0000000;

constexpr UINT64 PciEcamAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  return kPciEcamBase + UINT64{Bus} * 0x100000 + UINT64{Device} * 0x8000 +
         UINT64{Function} * 0x1000 + Offset;
}
