// Device paths and the loaded-image protocol, as the published layouts give
// them.
#pragma once

#include "base_types.h"
#include "offset_check.h"
#include "system_table.h"

// Describes a device path as a run of nodes, each opening with this four-byte header, and the
// loaded-image record whose FilePath points at such a run. A walker steps by Length until it meets
// type 0x7F with subtype 0xFF. The offset checks pin the record to the published layout.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes, not a UINT16, so a node needs no alignment.
  UINT8 Length[2];  // little-endian, the node's whole size
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID* Unload;
};

// Revision is padded to pointer size, so DeviceHandle is the fourth word.
FIRMWARE_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 0x18, 0x0C);
FIRMWARE_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 0x20, 0x10);

// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// {09576E91-6D3F-11D2-8E39-00A0C969723B}
inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
