// SleepHandlerSmm: one image that runs twice. The boot-time copy hands its
// own file to the SMM base protocol; the copy loaded into SMRAM registers the
// sleep-state and power-button handlers that apply "Setup" to the chipset.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/device_path.h"
#include "common/uefi/smm.h"
#include "common/uefi/system_table.h"

extern "C" {

// Module state beyond the driver runtime's, zero at load in each copy.
extern EFI_SMM_BASE_PROTOCOL* gSmmBaseInterface;
// Only the SMM copy fills it.
extern EFI_SMM_SYSTEM_TABLE* gSmmSystemTable;

using SMM_DRIVER_ROUTINE = EFI_STATUS (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Tells the two copies apart: at boot time runs NotInSmmEntry (may be null)
// and registers the image's own file with the SMM base protocol; in SMM
// obtains the SMM system table, takes the runtime services from it and
// returns InSmmEntry's status.
EFI_STATUS SmmDriverBootstrap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                              SMM_DRIVER_ROUTINE InSmmEntry, SMM_DRIVER_ROUTINE NotInSmmEntry);

// The VendorTable of the first SMM configuration-table entry with Guid, or
// null (also when there is no SMM system table yet).
VOID* FindSmmConfigTable(const EFI_GUID* Guid);

// Bytes of a path, its end node counted as 4; a node of Type 0 or Length 0
// stops the walk without adding an end node. A null path has size 0.
UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A pool copy of Path, or null when Path is null or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL* DevPathClone(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A pool path of First without its end node followed by the whole of Second;
// null only when the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL* DevPathJoin(const EFI_DEVICE_PATH_PROTOCOL* First,
                                      const EFI_DEVICE_PATH_PROTOCOL* Second);

// The SMM copy's registration: S3, S4, S5 entry, then the power button.
EFI_STATUS RegisterSleepHandlers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Dispatch handlers; they read neither argument.
VOID OnS3Entry(EFI_HANDLE DispatchHandle, EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext);
// Serves both the Sx and the power-button dispatcher, whose contexts differ.
VOID OnS4S5OrPowerButton(EFI_HANDLE DispatchHandle, VOID* DispatchContext);

// Apply "Setup" bytes 289 and 291, each after a fresh read of the record.
EFI_STATUS SetPmRegisterChoice();
EFI_STATUS SetSioRegisterChoice();

EFI_STATUS SleepHandlerSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
