// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, every member in its published order.
#pragma once

#include "base_types.h"
#include "offset_check.h"

// Declares the function table through which a driver reaches memory, I/O and configuration space
// behind a PCI root bridge. The three access pairs share one function type, so the member chosen
// selects the space, while width, address, count and buffer are passed alike. Configuration
// accesses take their address from EfiPciAddress.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // Fifo widths hold the address still while the buffer advances.
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  // Fill widths do the reverse: the address advances and one buffer element is written repeatedly.
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM = EFI_STATUS (*)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, VOID* Buffer);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

// Members this firmware never calls keep their place only.
using EFI_PCI_ROOT_BRIDGE_IO_UNUSED = VOID*;

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Map;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Flush;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Configuration;
  UINT32 SegmentNumber;
};

// Three pointers and two access pairs come first: 7 * 8 = 0x38, or 7 * 4 = 0x1C.
FIRMWARE_OFFSET(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci, 0x38, 0x1C);
FIRMWARE_OFFSET(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber, 0x90, 0x48);

// {2F707EBB-4A1A-11D4-9A38-0090273FC14D}
inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The protocol's configuration address: bus, device, function, register.
constexpr UINT64 EfiPciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  // Bus 0, device 0x14, function 3, register 0x40 gives 0x00140340, which is not the memory-mapped
  // window's layout. Widening before the shift keeps a bus of 0x80 or more out of the sign bit.
  return UINT64{Bus} << 24 | UINT64{Device} << 16 | UINT64{Function} << 8 | Register;
}

// {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}
inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
