// The UEFI system table and its configuration-table entries.
#pragma once

#include "base_types.h"
#include "boot_services.h"
#include "offset_check.h"
#include "runtime_services.h"

// Mirrors the table that firmware passes to an image's entry point, so field order and widths must
// not change; the checks after the struct pin offsets for 64-bit and 32-bit layouts.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // In the 64-bit layout this sits at 0x20 and four bytes of padding follow, putting the next
  // handle at 0x28.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // Bounds any walk of ConfigurationTable, which has no terminating entry.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

FIRMWARE_OFFSET(EFI_SYSTEM_TABLE, RuntimeServices, 0x58, 0x38);
FIRMWARE_OFFSET(EFI_SYSTEM_TABLE, BootServices, 0x60, 0x3C);
FIRMWARE_OFFSET(EFI_SYSTEM_TABLE, ConfigurationTable, 0x70, 0x44);
FIRMWARE_SIZE(EFI_SYSTEM_TABLE, 0x78, 0x48);

using EFI_IMAGE_ENTRY_POINT = EFI_STATUS (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
