/*
 * Gives a driver its global service pointers and small helpers for pool memory, variables and
 * protocol notifications. InitServiceGlobals must run first, since the helpers call through the
 * globals it fills. A driver then arms WatchProtocol and passes the registration it gets to
 * NewHandleInstalled when the event fires.
 */
#include "driver_runtime.h"

extern "C" {

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE* gSystemTable;
EFI_BOOT_SERVICES* gBootServices;
EFI_RUNTIME_SERVICES* gRuntimeServices;

VOID InitServiceGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The first call wins; later calls leave the globals untouched.
  if (gSystemTable != nullptr) return;
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  gImageHandle = ImageHandle;
  gRuntimeServices = SystemTable->RuntimeServices;
}

VOID* AllocBootPool(UINTN Size) {
  VOID* Buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

// A buffer passed in must come from pool, as it is freed when too small. The caller owns whatever
// *Data holds afterwards, even if the second read fails.
EFI_STATUS ReadVariableGrow(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, UINTN* DataSize, VOID** Data) {
  // Without a buffer the first read is a size probe.
  if (*Data == nullptr) *DataSize = 0;
  EFI_STATUS Status =
      gRuntimeServices->GetVariable(VariableName, VendorGuid, Attributes, DataSize, *Data);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  // *DataSize now holds the variable's size.
  if (*Data != nullptr) gBootServices->FreePool(*Data);
  *Data = AllocBootPool(*DataSize);
  if (*Data == nullptr) return EFI_OUT_OF_RESOURCES;
  return gRuntimeServices->GetVariable(VariableName, VendorGuid, Attributes, DataSize, *Data);
}

EFI_STATUS WatchProtocol(const EFI_GUID* Protocol, EFI_EVENT_NOTIFY NotifyFunction,
                         VOID* NotifyContext, EFI_EVENT* Event, VOID** Registration) {
  EFI_STATUS Status = gBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction,
                                                 NotifyContext, Event);
  if (EFI_ERROR(Status)) return Status;
  return gBootServices->RegisterProtocolNotify(const_cast<EFI_GUID*>(Protocol), *Event,
                                               Registration);
}
// Each successful call takes one new handle from the registration, so repeating it until false
// drains them.
bool NewHandleInstalled(VOID* Registration) {
  EFI_HANDLE NewHandle;
  UINTN HandleBufferSize = sizeof(NewHandle);
  return !EFI_ERROR(gBootServices->LocateHandle(ByRegisterNotify, nullptr, Registration,
                                                &HandleBufferSize, &NewHandle));
}
}
