// The bootstrap that both copies of the image run: the boot-time copy hands
// the image's own file to the SMM base protocol, the SMM copy prepares its
// service pointers for use inside SMRAM and registers its handlers.

#include "common/block_memory.h"
#include "common/board_guids.h"
#include "common/driver_runtime.h"
#include "sleep_handler_smm.h"

namespace {

// The boot-time copy: load this very image again, into SMRAM.
EFI_STATUS RegisterImageWithSmm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                SMM_DRIVER_ROUTINE NotInSmmEntry) {
  EFI_STATUS Status;
  if (NotInSmmEntry != nullptr) {
    Status = NotInSmmEntry(ImageHandle, SystemTable);
    if (EFI_ERROR(Status)) return Status;
  }

  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage;
  Status = gBootServices->HandleProtocol(ImageHandle,
                                         const_cast<EFI_GUID*>(&gEfiLoadedImageProtocolGuid),
                                         reinterpret_cast<VOID**>(&LoadedImage));
  if (EFI_ERROR(Status)) return Status;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  Status = gBootServices->HandleProtocol(LoadedImage->DeviceHandle,
                                         const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid),
                                         reinterpret_cast<VOID**>(&DevicePath));
  if (EFI_ERROR(Status)) return Status;

  // The loaded image's FilePath is relative to its device; the SMM base
  // protocol needs the whole path to find the file.
  EFI_DEVICE_PATH_PROTOCOL* FullPath = DevPathJoin(DevicePath, LoadedImage->FilePath);
  if (FullPath == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE SmmImageHandle;
  Status =
      gSmmBaseInterface->Register(gSmmBaseInterface, FullPath, nullptr, 0, &SmmImageHandle, FALSE);
  gBootServices->FreePool(FullPath);
  return Status;
}

// The SMM copy: from here on its handlers may run while the operating system
// owns the machine, so nothing they call may lie outside SMRAM.
EFI_STATUS StartInSmm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                      SMM_DRIVER_ROUTINE InSmmEntry) {
  EFI_STATUS Status = gSmmBaseInterface->GetSmstLocation(gSmmBaseInterface, &gSmmSystemTable);
  if (EFI_ERROR(Status)) return Status;
  // Without an SMM copy of the runtime services the handlers get none: the
  // boot-time table lies in memory the operating system can rewrite, and a
  // call through it from SMM would run whatever the OS put there.
  gRuntimeServices =
      static_cast<EFI_RUNTIME_SERVICES*>(FindSmmConfigTable(&SmmRuntimeServicesTableGuid));
  return InSmmEntry(ImageHandle, SystemTable);
}

}  // namespace

extern "C" {

EFI_SMM_BASE_PROTOCOL* gSmmBaseInterface;
EFI_SMM_SYSTEM_TABLE* gSmmSystemTable;

EFI_STATUS SmmDriverBootstrap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                              SMM_DRIVER_ROUTINE InSmmEntry, SMM_DRIVER_ROUTINE NotInSmmEntry) {
  InitServiceGlobals(ImageHandle, SystemTable);
  EFI_STATUS Status =
      gBootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiSmmBaseProtocolGuid), nullptr,
                                    reinterpret_cast<VOID**>(&gSmmBaseInterface));
  if (EFI_ERROR(Status)) return Status;

  BOOLEAN InSmm = FALSE;
  Status = gSmmBaseInterface->InSmm(gSmmBaseInterface, &InSmm);
  // No answer is safe to assume: a boot-time copy taken as in SMM would
  // register handlers that live in boot-services memory, and an SMM copy
  // taken as not in SMM would load the image again, copy after copy.
  if (EFI_ERROR(Status)) return Status;
  if (InSmm) return StartInSmm(ImageHandle, SystemTable, InSmmEntry);
  return RegisterImageWithSmm(ImageHandle, SystemTable, NotInSmmEntry);
}

VOID* FindSmmConfigTable(const EFI_GUID* Guid) {
  if (gSmmSystemTable == nullptr) return nullptr;
  for (UINTN Index = 0; Index < gSmmSystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE* Entry = &gSmmSystemTable->SmmConfigurationTable[Index];
    if (BlockCompare(&Entry->VendorGuid, Guid, sizeof(EFI_GUID)) == 0) return Entry->VendorTable;
  }
  return nullptr;
}
}
