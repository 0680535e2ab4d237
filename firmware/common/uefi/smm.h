// The Framework SMM interfaces this firmware uses: the SMM base protocol, the
// SMM system table, and the sleep-state and power-button dispatch protocols,
// every member in its published order.
#pragma once

#include "base_types.h"
#include "device_path.h"
#include "offset_check.h"
#include "system_table.h"

// Declares what a driver needs to get into System Management Mode and react to events there. The
// base protocol loads an image into SMM, tells running code whether it is in SMM, and hands out
// the SMM system table. The two dispatch protocols then attach a handler to a sleep transition or
// the power button. Both follow one pattern: a context says which event is wanted, and the
// returned handle is what UnRegister takes.
struct EFI_SMM_BASE_PROTOCOL;
struct EFI_SMM_SYSTEM_TABLE;

using EFI_SMM_REGISTER_HANDLER = EFI_STATUS (*)(EFI_SMM_BASE_PROTOCOL* This,
                                                EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                                VOID* SourceBuffer, UINTN SourceSize,
                                                EFI_HANDLE* ImageHandle, BOOLEAN LegacyIA32Binary);
using EFI_SMM_INSIDE_OUT = EFI_STATUS (*)(EFI_SMM_BASE_PROTOCOL* This, BOOLEAN* InSmm);
using EFI_SMM_GET_SMST_LOCATION = EFI_STATUS (*)(EFI_SMM_BASE_PROTOCOL* This,
                                                 EFI_SMM_SYSTEM_TABLE** Smst);
// Members this firmware never calls keep their place only.
using EFI_SMM_UNUSED_SERVICE = VOID*;

struct EFI_SMM_BASE_PROTOCOL {
  // Loads an image into SMRAM and runs its entry point there, so a driver that registers its own
  // file is entered a second time. InSmm tells the two runs apart.
  EFI_SMM_REGISTER_HANDLER Register;
  EFI_SMM_UNUSED_SERVICE UnRegister;
  EFI_SMM_UNUSED_SERVICE Communicate;
  EFI_SMM_UNUSED_SERVICE RegisterCallback;
  // The answer comes back through the BOOLEAN pointer; the returned status only says whether the
  // question could be answered.
  EFI_SMM_INSIDE_OUT InSmm;
  EFI_SMM_UNUSED_SERVICE SmmAllocatePool;
  EFI_SMM_UNUSED_SERVICE SmmFreePool;
  // Works only from inside SMM, so callers check InSmm first.
  EFI_SMM_GET_SMST_LOCATION GetSmstLocation;
};

FIRMWARE_OFFSET(EFI_SMM_BASE_PROTOCOL, InSmm, 0x20, 0x10);
FIRMWARE_OFFSET(EFI_SMM_BASE_PROTOCOL, GetSmstLocation, 0x38, 0x1C);

struct EFI_SMM_IO_ACCESS {
  EFI_SMM_UNUSED_SERVICE Read;
  EFI_SMM_UNUSED_SERVICE Write;
};

struct EFI_SMM_CPU_IO_INTERFACE {
  EFI_SMM_IO_ACCESS Mem;
  EFI_SMM_IO_ACCESS Io;
};

// This table is separate from EFI_SYSTEM_TABLE, and its services are for code running in SMM.
struct EFI_SMM_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  // On 64-bit builds four bytes of padding follow, which puts the next pointer at 0x28.
  UINT32 SmmFirmwareRevision;
  EFI_SMM_UNUSED_SERVICE SmmInstallConfigurationTable;
  EFI_GUID EfiSmmCpuIoGuid;
  EFI_SMM_CPU_IO_INTERFACE SmmIo;
  EFI_SMM_UNUSED_SERVICE SmmAllocatePool;
  EFI_SMM_UNUSED_SERVICE SmmFreePool;
  EFI_SMM_UNUSED_SERVICE SmmAllocatePages;
  EFI_SMM_UNUSED_SERVICE SmmFreePages;
  EFI_SMM_UNUSED_SERVICE SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  VOID* CpuSaveState;
  VOID* CpuOptionalFloatingPointState;
  UINTN NumberOfTableEntries;
  // An array of NumberOfTableEntries GUID and pointer pairs, searched by comparing GUIDs.
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
};

// Both offsets depend on every placeholder above keeping its pointer size; a shift would turn an
// unrelated word into the entry count.
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE, NumberOfTableEntries, 0xA8, 0x68);
FIRMWARE_OFFSET(EFI_SMM_SYSTEM_TABLE, SmmConfigurationTable, 0xB0, 0x6C);
// One entry is a 16-byte GUID plus a pointer, 24 or 20 bytes, and this is the stride of a walk
// through the array.
FIRMWARE_SIZE(EFI_CONFIGURATION_TABLE, 0x18, 0x14);

// Sleep-state dispatch.
enum EFI_SLEEP_TYPE : UINT32 { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
// Entry is the way into a sleep state and exit the way out, so a handler for going to S3 registers
// with {SxS3, SxEntry}.
enum EFI_SLEEP_PHASE : UINT32 { SxEntry, SxExit, EfiMaximumPhase };

// Type and Phase are both part of the match, so a handler for two sleep states needs two
// registrations.
struct EFI_SMM_SX_DISPATCH_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};

using EFI_SMM_SX_DISPATCH = VOID (*)(EFI_HANDLE DispatchHandle,
                                     EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext);

struct EFI_SMM_SX_DISPATCH_PROTOCOL {
  // DispatchHandle is an output; the caller must keep it if the handler is ever to be removed.
  EFI_STATUS(*Register)
  (EFI_SMM_SX_DISPATCH_PROTOCOL* This, EFI_SMM_SX_DISPATCH DispatchFunction,
   EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext, EFI_HANDLE* DispatchHandle);
  EFI_STATUS (*UnRegister)(EFI_SMM_SX_DISPATCH_PROTOCOL* This, EFI_HANDLE DispatchHandle);
};

// Power-button dispatch.
enum EFI_POWER_BUTTON_PHASE : UINT32 { PowerButtonEntry, PowerButtonExit };

// The phase separates pressing the button (entry) from releasing it (exit).
struct EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT {
  EFI_POWER_BUTTON_PHASE Phase;
};

using EFI_SMM_POWER_BUTTON_DISPATCH =
    VOID (*)(EFI_HANDLE DispatchHandle, EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT* DispatchContext);

struct EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL {
  // Has the same argument order as the sleep-state Register, but its own context and callback
  // types.
  EFI_STATUS(*Register)
  (EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* This, EFI_SMM_POWER_BUTTON_DISPATCH DispatchFunction,
   EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT* DispatchContext, EFI_HANDLE* DispatchHandle);
  EFI_STATUS (*UnRegister)(EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* This, EFI_HANDLE DispatchHandle);
};

// {1390954D-DA95-4227-9328-7282C217DAA8}
inline constexpr EFI_GUID gEfiSmmBaseProtocolGuid = {
    0x1390954D, 0xDA95, 0x4227, {0x93, 0x28, 0x72, 0x82, 0xC2, 0x17, 0xDA, 0xA8}};
// {14FC52BE-01DC-426C-91AE-A23C3E220AE8}
inline constexpr EFI_GUID gEfiSmmSxDispatchProtocolGuid = {
    0x14FC52BE, 0x01DC, 0x426C, {0x91, 0xAE, 0xA2, 0x3C, 0x3E, 0x22, 0x0A, 0xE8}};
// {B709EFA0-47A6-4B41-B931-12ECE7A8EE56}
inline constexpr EFI_GUID gEfiSmmPowerButtonDispatchProtocolGuid = {
    0xB709EFA0, 0x47A6, 0x4B41, {0xB9, 0x31, 0x12, 0xEC, 0xE7, 0xA8, 0xEE, 0x56}};
