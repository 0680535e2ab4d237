// The UEFI runtime services table, every member in its published order.
#pragma once

#include "base_types.h"
#include "offset_check.h"

// Lays out the table of firmware services that stay callable after the operating system takes
// over: time, address mapping, variables, reset and capsules. Callers reach a service through its
// function pointer, so a member's position is what binds it to the firmware's implementation. The
// four structs declared first stay incomplete, since the signatures only use pointers to them. The
// checks at the end catch a shifted member at build time.
struct EFI_TIME;
struct EFI_TIME_CAPABILITIES;
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_CAPSULE_HEADER;

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
// Without this bit UEFI rejects EFI_VARIABLE_RUNTIME_ACCESS, so a stored variable visible at run
// time needs 1 | 2 | 4 = 7.
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

using EFI_GET_TIME = EFI_STATUS (*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_TIME = EFI_STATUS (*)(EFI_TIME* Time);
using EFI_GET_WAKEUP_TIME = EFI_STATUS (*)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
using EFI_SET_WAKEUP_TIME = EFI_STATUS (*)(BOOLEAN Enable, EFI_TIME* Time);
using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS (*)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                   UINT32 DescriptorVersion,
                                                   EFI_MEMORY_DESCRIPTOR* VirtualMap);
using EFI_CONVERT_POINTER = EFI_STATUS (*)(UINTN DebugDisposition, VOID** Address);
using EFI_GET_VARIABLE = EFI_STATUS (*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                        UINT32* Attributes, UINTN* DataSize, VOID* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS (*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                  EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS (*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                        UINT32 Attributes, UINTN DataSize, VOID* Data);
using EFI_GET_NEXT_HIGH_MONO_COUNT = EFI_STATUS (*)(UINT32* HighCount);
using EFI_RESET_SYSTEM = VOID (*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                  VOID* ResetData);
using EFI_UPDATE_CAPSULE = EFI_STATUS (*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                          UINTN CapsuleCount,
                                          EFI_PHYSICAL_ADDRESS ScatterGatherList);
using EFI_QUERY_CAPSULE_CAPABILITIES = EFI_STATUS (*)(EFI_CAPSULE_HEADER** CapsuleHeaderArray,
                                                      UINTN CapsuleCount,
                                                      UINT64* MaximumCapsuleSize,
                                                      EFI_RESET_TYPE* ResetType);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS (*)(UINT32 Attributes,
                                               UINT64* MaximumVariableStorageSize,
                                               UINT64* RemainingVariableStorageSize,
                                               UINT64* MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  // Time may be null when Enable is FALSE, which turns the alarm off.
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  // Virtual memory
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  // Meant for use while SetVirtualAddressMap is switching addresses, to convert a driver's own
  // saved pointers.
  EFI_CONVERT_POINTER ConvertPointer;

  // Variables
  EFI_GET_VARIABLE GetVariable;
  // Each call takes the previous name and GUID and overwrites them with the next; EFI_NOT_FOUND
  // ends the walk.
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  // A DataSize of zero deletes the variable. Rewriting an existing one needs the attributes it was
  // created with.
  EFI_SET_VARIABLE SetVariable;

  // Miscellaneous
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  // Does not return to the caller, so work that must be kept has to be finished first.
  EFI_RESET_SYSTEM ResetSystem;

  // Capsules
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  // Variable storage information
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};

// Six services come first: 0x18 + 6 * 8 = 0x48, or 0x18 + 6 * 4 = 0x30.
FIRMWARE_OFFSET(EFI_RUNTIME_SERVICES, GetVariable, 0x48, 0x30);
FIRMWARE_OFFSET(EFI_RUNTIME_SERVICES, SetVariable, 0x58, 0x38);
// The header plus 14 pointers: 0x18 + 14 * 8 = 0x88, or 0x18 + 14 * 4 = 0x50.
FIRMWARE_SIZE(EFI_RUNTIME_SERVICES, 0x88, 0x50);
