// FrameworkSmmCoreSmm: the SMM side of the Framework SMM layer over OVMF's
// PI SMM core, dispatched by that core from the DXE volume. It builds the
// Framework SMM system table and dispatch protocols in SMRAM, loads the
// images the SMM base protocol hands it, and runs the recorded handlers when
// a software SMI asks for an event.

#include "common/driver_runtime.h"
#include "framework_dispatch.h"
#include "framework_smm_messages.h"
#include "framework_smm_tables.h"
#include "pi_smm.h"
#include "smram_image_loader.h"

namespace {

EFI_SMM_SYSTEM_TABLE2* gSmst;
EFI_SMM_SYSTEM_TABLE* gFrameworkSmst;
// Set when DXE ends: from then on an image from outside could be anything
// the operating system put there, so no image enters SMRAM any more.
bool gEndOfDxe;

EFI_STATUS OnSmmEndOfDxe(const EFI_GUID* /*Protocol*/, VOID* /*Interface*/, EFI_HANDLE /*Handle*/) {
  gEndOfDxe = true;
  return EFI_SUCCESS;
}

EFI_STATUS LoadAndStart(FrameworkSmmLoadImage* Message, UINTN MessageSize) {
  constexpr UINTN kHeader = offsetof(FrameworkSmmLoadImage, Image);
  // The size as it is now: the buffer lies outside SMRAM.
  const UINT64 ImageSize = Message->ImageSize;
  if (MessageSize < kHeader || ImageSize > MessageSize - kHeader) return EFI_INVALID_PARAMETER;
  if (gEndOfDxe) return EFI_ACCESS_DENIED;
  SmramImage Loaded;
  EFI_STATUS Status = LoadImageIntoSmram(gSmst, Message->Image, ImageSize, &Loaded);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(Loaded.Base);
  Message->ImageHandle = Handle;
  // The copy gets the boot-time system table, as a Framework SMM driver
  // does: it may use the boot services while DXE lasts.
  return Loaded.Entry(Handle, gSystemTable);
}

EFI_STATUS OnMessage(EFI_HANDLE /*DispatchHandle*/, const VOID* /*Context*/, VOID* CommBuffer,
                     UINTN* CommBufferSize) {
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *CommBufferSize;
  if (Size < sizeof(FrameworkSmmRequest) + sizeof(EFI_STATUS)) return EFI_SUCCESS;
  const FrameworkSmmRequest Request = *static_cast<volatile FrameworkSmmRequest*>(CommBuffer);
  switch (Request) {
    case FrameworkSmmRequest::LoadImage: {
      auto* Message = static_cast<FrameworkSmmLoadImage*>(CommBuffer);
      Message->Status = LoadAndStart(Message, Size);
      break;
    }
    case FrameworkSmmRequest::RaiseEvent: {
      auto* Message = static_cast<FrameworkSmmRaiseEvent*>(CommBuffer);
      if (Size < sizeof(FrameworkSmmRaiseEvent)) {
        Message->Status = EFI_INVALID_PARAMETER;
        break;
      }
      const FrameworkSmmEvent Event = *static_cast<volatile FrameworkSmmEvent*>(&Message->Event);
      Message->HandlersRun = RunRecordedHandlers(Event);
      Message->Status = EFI_SUCCESS;
      break;
    }
    default:
      static_cast<FrameworkSmmLoadImage*>(CommBuffer)->Status = EFI_UNSUPPORTED;
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallForDxe(EFI_GUID Protocol, VOID* Interface) {
  EFI_HANDLE Handle = nullptr;
  return gBootServices->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE,
                                                 Interface);
}

}  // namespace

extern "C" EFI_STATUS FrameworkSmmCoreSmmEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  EFI_GUID Guid = gEfiSmmBase2ProtocolGuid;
  EFI_SMM_BASE2_PROTOCOL* SmmBase2;
  EFI_STATUS Status =
      gBootServices->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID**>(&SmmBase2));
  if (EFI_ERROR(Status)) return Status;
  Status = SmmBase2->GetSmstLocation(SmmBase2, &gSmst);
  if (EFI_ERROR(Status)) return Status;

  Guid = gEfiSmmVariableProtocolGuid;
  EFI_SMM_VARIABLE_PROTOCOL* Variables;
  Status = gSmst->SmmLocateProtocol(&Guid, nullptr, reinterpret_cast<VOID**>(&Variables));
  if (EFI_ERROR(Status)) return Status;
  gFrameworkSmst = BuildFrameworkSmst(Variables);

  VOID* Registration;
  Status =
      gSmst->SmmRegisterProtocolNotify(&gEfiSmmEndOfDxeProtocolGuid, OnSmmEndOfDxe, &Registration);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handler;
  Status = gSmst->SmiHandlerRegister(OnMessage, &FrameworkSmmMessageGuid, &Handler);
  if (EFI_ERROR(Status)) return Status;

  // The Framework model finds its dispatch protocols with the boot
  // services; their interfaces are SMRAM, used only from inside SMM.
  Status = InstallForDxe(gEfiSmmSxDispatchProtocolGuid, &gFrameworkSxDispatch);
  if (EFI_ERROR(Status)) return Status;
  Status = InstallForDxe(gEfiSmmPowerButtonDispatchProtocolGuid, &gFrameworkPowerButtonDispatch);
  if (EFI_ERROR(Status)) return Status;
  return InstallForDxe(FrameworkSmmReadyProtocolGuid, gFrameworkSmst);
}
