// The PI SMM interfaces that the Framework SMM layer over OVMF's SMM core
// uses: the SMM system table, the SMM base and communication protocols, the
// SMM variable protocol, the end-of-DXE notification in SMM and the
// firmware-volume protocol that reads a file's image. Every member in its
// published order; members never called keep their place only.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/offset_check.h"
#include "common/uefi/runtime_services.h"
#include "common/uefi/system_table.h"

using PI_SMM_UNUSED_SERVICE = VOID*;

// The SMM core's own system table.
struct EFI_SMM_SYSTEM_TABLE2;

using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS (*)(EFI_HANDLE DispatchHandle, const VOID* Context,
                                                    VOID* CommBuffer, UINTN* CommBufferSize);
using EFI_SMM_NOTIFY_FN = EFI_STATUS (*)(const EFI_GUID* Protocol, VOID* Interface,
                                         EFI_HANDLE Handle);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  PI_SMM_UNUSED_SERVICE SmmInstallConfigurationTable;
  PI_SMM_UNUSED_SERVICE SmmIo[4];  // memory read and write, I/O read and write
  EFI_STATUS (*SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  EFI_STATUS (*SmmFreePool)(VOID* Buffer);
  EFI_STATUS(*SmmAllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS (*SmmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  PI_SMM_UNUSED_SERVICE SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  VOID** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  PI_SMM_UNUSED_SERVICE SmmInstallProtocolInterface;
  PI_SMM_UNUSED_SERVICE SmmUninstallProtocolInterface;
  PI_SMM_UNUSED_SERVICE SmmHandleProtocol;
  EFI_STATUS(*SmmRegisterProtocolNotify)
  (const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function, VOID** Registration);
  PI_SMM_UNUSED_SERVICE SmmLocateHandle;
  EFI_STATUS (*SmmLocateProtocol)(EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  PI_SMM_UNUSED_SERVICE SmiManage;
  EFI_STATUS(*SmiHandlerRegister)
  (EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);
  PI_SMM_UNUSED_SERVICE SmiHandlerUnRegister;
};

FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool, 0x50, 0x30);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages, 0x60, 0x38);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries, 0x98, 0x5C);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify, 0xC0, 0x70);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol, 0xD0, 0x78);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister, 0xE0, 0x80);

// Located with the boot services; answers in SMM only.
struct EFI_SMM_BASE2_PROTOCOL {
  EFI_STATUS (*InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  EFI_STATUS (*GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst);
};

// A message to SMM: the GUID of the SMI handler that takes it, the length
// of what follows, the data.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};

FIRMWARE_OFFSET(EFI_SMM_COMMUNICATE_HEADER, Data, 0x18, 0x14);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  // CommSize: the whole buffer, header included.
  EFI_STATUS(*Communicate)
  (const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer, UINTN* CommSize);
};

// The variable services inside SMM, with the runtime services' signatures.
struct EFI_SMM_VARIABLE_PROTOCOL {
  EFI_GET_VARIABLE SmmGetVariable;
  EFI_GET_NEXT_VARIABLE_NAME SmmGetNextVariableName;
  EFI_SET_VARIABLE SmmSetVariable;
  EFI_QUERY_VARIABLE_INFO SmmQueryVariableInfo;
};

// Firmware volumes: only ReadSection is called.
using EFI_SECTION_TYPE = UINT8;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  PI_SMM_UNUSED_SERVICE GetVolumeAttributes;
  PI_SMM_UNUSED_SERVICE SetVolumeAttributes;
  PI_SMM_UNUSED_SERVICE ReadFile;
  EFI_STATUS(*ReadSection)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
   UINT32* AuthenticationStatus);
  PI_SMM_UNUSED_SERVICE WriteFile;
  PI_SMM_UNUSED_SERVICE GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  PI_SMM_UNUSED_SERVICE GetInfo;
  PI_SMM_UNUSED_SERVICE SetInfo;
};

FIRMWARE_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection, 0x18, 0x0C);
FIRMWARE_SIZE(EFI_FIRMWARE_VOLUME2_PROTOCOL, 0x50, 0x28);

// The media device-path node that names a file of a firmware volume.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
  EFI_GUID FvFileName;
};

static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

// {F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191}
inline constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
// {C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332}
inline constexpr EFI_GUID gEfiSmmCommunicationProtocolGuid = {
    0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};
// {ED32D533-99E6-4209-9CC0-2D72CDD998A7}
inline constexpr EFI_GUID gEfiSmmVariableProtocolGuid = {
    0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};
// Installed in SMM when DXE ends: from then on nothing new may enter SMRAM.
// {24E70042-D5C5-4260-8C39-0AD3AA32E93D}
inline constexpr EFI_GUID gEfiSmmEndOfDxeProtocolGuid = {
    0x24E70042, 0xD5C5, 0x4260, {0x8C, 0x39, 0x0A, 0xD3, 0xAA, 0x32, 0xE9, 0x3D}};
// {220E73B6-6BDB-4413-8405-B974B108619A}
inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiError(15);
