// The driver runtime of the 64-bit modules: capture of the firmware's service
// tables, pool allocation, a variable read that sizes its own buffer, and a
// watch for protocol installations.
#pragma once

#include "uefi/base_types.h"
#include "uefi/system_table.h"

extern "C" {

// Module state, zero at load and written once by InitServiceGlobals.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gSystemTable;
extern EFI_BOOT_SERVICES* gBootServices;
extern EFI_RUNTIME_SERVICES* gRuntimeServices;

// Captures the service tables; a second call changes nothing.
VOID InitServiceGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Boot-services pool of EfiBootServicesData; null when the pool is exhausted.
VOID* AllocBootPool(UINTN Size);

// Reads a variable into *Data, replacing a missing or too small buffer with a
// pool buffer of the variable's size. The buffer stays with the caller.
EFI_STATUS ReadVariableGrow(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, UINTN* DataSize, VOID** Data);

// Calls NotifyFunction at TPL_CALLBACK for every installation of Protocol made
// from now on; Registration is the key for LocateHandle(ByRegisterNotify).
EFI_STATUS WatchProtocol(const EFI_GUID* Protocol, EFI_EVENT_NOTIFY NotifyFunction,
                         VOID* NotifyContext, EFI_EVENT* Event, VOID** Registration);

// What a watch's notification asks first: did a handle newly gain the
// protocol since the last successful ask? One LocateHandle(ByRegisterNotify)
// with room for one handle, whose handle is not used.
bool NewHandleInstalled(VOID* Registration);
}
