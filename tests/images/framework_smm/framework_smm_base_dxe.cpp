// FrameworkSmmBaseDxe: the DXE side of the Framework SMM layer over OVMF's
// PI SMM core. It installs EFI_SMM_BASE_PROTOCOL, whose Register reads the
// PE32 image of the firmware file a device path names and hands its bytes to
// the SMM side, which loads and starts it in SMRAM.

#include "common/block_memory.h"
#include "common/driver_runtime.h"
#include "common/uefi/device_path.h"
#include "common/uefi/smm.h"
#include "framework_smm_messages.h"
#include "pi_smm.h"

namespace {

EFI_SMM_BASE2_PROTOCOL* gSmmBase2;
EFI_SMM_COMMUNICATION_PROTOCOL* gCommunication;
// In SMRAM; handed out in SMM only.
EFI_SMM_SYSTEM_TABLE* gFrameworkSmst;

EFI_STATUS Locate(EFI_GUID Protocol, VOID** Interface) {
  return gBootServices->LocateProtocol(&Protocol, nullptr, Interface);
}

// The PE32 image of the firmware-volume file that Path names: the volume's
// own path followed by the file's node.
EFI_STATUS ReadImageFile(EFI_DEVICE_PATH_PROTOCOL* Path, VOID** Image, UINTN* ImageSize) {
  EFI_GUID Guid = gEfiFirmwareVolume2ProtocolGuid;
  EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
  EFI_HANDLE Volume;
  EFI_STATUS Status = gBootServices->LocateDevicePath(&Guid, &Remaining, &Volume);
  if (EFI_ERROR(Status)) return Status;
  const auto* File = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(Remaining);
  if (File->Type != MEDIA_DEVICE_PATH || File->SubType != MEDIA_PIWG_FW_FILE_DP ||
      (File->Length[0] | File->Length[1] << 8) != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv;
  Status = gBootServices->HandleProtocol(Volume, &Guid, reinterpret_cast<VOID**>(&Fv));
  if (EFI_ERROR(Status)) return Status;
  *Image = nullptr;
  UINT32 Authentication;
  return Fv->ReadSection(Fv, &File->FvFileName, EFI_SECTION_PE32, 0, Image, ImageSize,
                         &Authentication);
}

EFI_STATUS SendImage(const VOID* Image, UINTN ImageSize, EFI_HANDLE* SmmImageHandle) {
  const UINTN MessageSize = offsetof(FrameworkSmmLoadImage, Image) + ImageSize;
  UINTN CommSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) + MessageSize;
  auto* Comm = static_cast<EFI_SMM_COMMUNICATE_HEADER*>(AllocBootPool(CommSize));
  if (Comm == nullptr) return EFI_OUT_OF_RESOURCES;
  Comm->HeaderGuid = FrameworkSmmMessageGuid;
  Comm->MessageLength = MessageSize;
  auto* Message = reinterpret_cast<FrameworkSmmLoadImage*>(Comm->Data);
  Message->Request = FrameworkSmmRequest::LoadImage;
  // What stays here unless the SMM side answers.
  Message->Status = EFI_NOT_FOUND;
  Message->ImageHandle = nullptr;
  Message->ImageSize = ImageSize;
  BlockCopy(Message->Image, Image, ImageSize);
  EFI_STATUS Status = gCommunication->Communicate(gCommunication, Comm, &CommSize);
  if (!EFI_ERROR(Status)) Status = Message->Status;
  if (SmmImageHandle != nullptr) *SmmImageHandle = Message->ImageHandle;
  gBootServices->FreePool(Comm);
  return Status;
}

EFI_STATUS Register(EFI_SMM_BASE_PROTOCOL* /*This*/, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                    VOID* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle,
                    BOOLEAN LegacyIA32Binary) {
  if (LegacyIA32Binary) return EFI_UNSUPPORTED;
  if (SourceBuffer != nullptr) return SendImage(SourceBuffer, SourceSize, ImageHandle);
  if (FilePath == nullptr) return EFI_INVALID_PARAMETER;
  VOID* Image;
  UINTN ImageSize;
  EFI_STATUS Status = ReadImageFile(FilePath, &Image, &ImageSize);
  if (EFI_ERROR(Status)) return Status;
  Status = SendImage(Image, ImageSize, ImageHandle);
  gBootServices->FreePool(Image);
  return Status;
}

// The PI answer, which the SMM core keeps for every SMI it serves.
EFI_STATUS InSmm(EFI_SMM_BASE_PROTOCOL* /*This*/, BOOLEAN* InSmram) {
  if (InSmram == nullptr) return EFI_INVALID_PARAMETER;
  return gSmmBase2->InSmm(gSmmBase2, InSmram);
}

EFI_STATUS GetSmstLocation(EFI_SMM_BASE_PROTOCOL* /*This*/, EFI_SMM_SYSTEM_TABLE** Smst) {
  if (Smst == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN InSmram = FALSE;
  gSmmBase2->InSmm(gSmmBase2, &InSmram);
  // Outside SMM the table cannot be read: SMRAM is closed.
  if (!InSmram) return EFI_UNSUPPORTED;
  *Smst = gFrameworkSmst;
  return EFI_SUCCESS;
}

EFI_STATUS Unsupported() {
  return EFI_UNSUPPORTED;
}

EFI_SMM_BASE_PROTOCOL gSmmBase = {
    Register,
    reinterpret_cast<EFI_SMM_UNUSED_SERVICE>(Unsupported),  // UnRegister
    reinterpret_cast<EFI_SMM_UNUSED_SERVICE>(Unsupported),  // Communicate
    reinterpret_cast<EFI_SMM_UNUSED_SERVICE>(Unsupported),  // RegisterCallback
    InSmm,
    reinterpret_cast<EFI_SMM_UNUSED_SERVICE>(Unsupported),  // SmmAllocatePool
    reinterpret_cast<EFI_SMM_UNUSED_SERVICE>(Unsupported),  // SmmFreePool
    GetSmstLocation,
};

}  // namespace

extern "C" EFI_STATUS FrameworkSmmBaseDxeEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  EFI_STATUS Status = Locate(gEfiSmmBase2ProtocolGuid, reinterpret_cast<VOID**>(&gSmmBase2));
  if (EFI_ERROR(Status)) return Status;
  Status = Locate(gEfiSmmCommunicationProtocolGuid, reinterpret_cast<VOID**>(&gCommunication));
  if (EFI_ERROR(Status)) return Status;
  Status = Locate(FrameworkSmmReadyProtocolGuid, reinterpret_cast<VOID**>(&gFrameworkSmst));
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Guid = gEfiSmmBaseProtocolGuid;
  return gBootServices->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &gSmmBase);
}
