// RaiseSleepSmi: the operating system's part in a test. Started from the
// shell with the events to raise ("RaiseSleepSmi.efi s3 pb"), it raises one
// software SMI per event through the communication protocol; the SMM side of
// the Framework SMM layer runs the handlers recorded for it. The word "wait"
// first writes where the boot services table lies to port 0x4E3 (8 bytes,
// lowest first), prints kReadyLine and waits for a key, so that a test can
// start watching the bus in between. The word "load" asks the SMM side to
// load an (empty) image, which it must refuse once DXE has ended. The word
// "base" asks the Framework SMM base protocol, outside SMM, whether it runs
// in SMM (one byte: the answer) and where the SMM system table lies (one
// byte: the outcome of a status, 0 for success). Each SMI's
// outcome goes to a test port: the number of handlers run; or, when the
// message came back with an error, 0xE0 and the error's code (the low four
// bits); or 0xF0 and the code of the communication protocol's error.

#include "common/block_memory.h"
#include "common/driver_runtime.h"
#include "common/port_io.h"
#include "common/uefi/device_path.h"
#include "common/uefi/smm.h"
#include "framework_smm_messages.h"
#include "pi_smm.h"
#include "simple_text.h"

namespace {

constexpr UINT16 kOutcomePort = 0x4E2;
constexpr UINT16 kBootServicesPort = 0x4E3;
const CHAR16 kReadyLine[] = u"SMIs follow a key\r\n";
constexpr UINT8 kNoBuffer = 0xFF;
constexpr UINT8 kMessageError = 0xE0;
constexpr UINT8 kCommunicationError = 0xF0;

UINT8 ErrorOutcome(UINT8 Kind, EFI_STATUS Status) {
  return static_cast<UINT8>(Kind | (Status & 0x0F));
}

EFI_SMM_COMMUNICATION_PROTOCOL* gCommunication;

// Sends a message of Size bytes to the SMM side and copies its answer back
// into it; the outcome byte of the exchange.
template <typename Message>
UINT8 Send(Message* Sent, UINTN Size) {
  const UINTN CommSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) + Size;
  // Once SMM is locked only firmware-reserved kinds of memory may carry a
  // message: the SMM core and its page tables refuse boot-services pool.
  EFI_SMM_COMMUNICATE_HEADER* Comm;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, CommSize,
                                            reinterpret_cast<VOID**>(&Comm)))) {
    return kNoBuffer;
  }
  Comm->HeaderGuid = FrameworkSmmMessageGuid;
  Comm->MessageLength = Size;
  BlockCopy(Comm->Data, Sent, Size);
  UINTN Used = CommSize;
  const EFI_STATUS Status = gCommunication->Communicate(gCommunication, Comm, &Used);
  BlockCopy(Sent, Comm->Data, Size);
  gBootServices->FreePool(Comm);
  if (EFI_ERROR(Status)) return ErrorOutcome(kCommunicationError, Status);
  if (EFI_ERROR(Sent->Status)) return ErrorOutcome(kMessageError, Sent->Status);
  return 0;
}

UINT8 Raise(FrameworkSmmEvent Event) {
  FrameworkSmmRaiseEvent Message = {FrameworkSmmRequest::RaiseEvent, EFI_NOT_FOUND, Event, 0};
  const UINT8 Outcome = Send(&Message, sizeof(Message));
  return Outcome != 0 ? Outcome : static_cast<UINT8>(Message.HandlersRun);
}

// A load request without an image: the SMM side answers EFI_ACCESS_DENIED
// after the end of DXE, before it looks at the image.
UINT8 AskToLoad() {
  FrameworkSmmLoadImage Message = {FrameworkSmmRequest::LoadImage, EFI_NOT_FOUND, nullptr, 0, {}};
  return Send(&Message, offsetof(FrameworkSmmLoadImage, Image));
}

// Reports the boot services table's address first: the bus log that starts
// at the key shows only the SMIs' port writes.
void WaitForKey() {
  const UINT64 Table = reinterpret_cast<UINT64>(gBootServices);
  for (UINTN Byte = 0; Byte < sizeof(Table); ++Byte) {
    PortOut8(kBootServicesPort, static_cast<UINT8>(Table >> (8 * Byte)));
  }
  gSystemTable->ConOut->OutputString(gSystemTable->ConOut, kReadyLine);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Keys = gSystemTable->ConIn;
  EFI_INPUT_KEY Key;
  for (;;) {
    UINTN Index;
    gBootServices->WaitForEvent(1, &Keys->WaitForKey, &Index);
    if (!EFI_ERROR(Keys->ReadKeyStroke(Keys, &Key))) return;
  }
}

bool IsWord(const CHAR16* Word, UINTN Length, const char (&Expected)[5]) {
  if (Length != 4) return false;
  for (UINTN Index = 0; Index < 4; ++Index) {
    if (Word[Index] != static_cast<CHAR16>(Expected[Index])) return false;
  }
  return true;
}

// Outside SMM, InSmm answers FALSE and GetSmstLocation has no table to give.
void AskTheSmmBase() {
  EFI_GUID Guid = gEfiSmmBaseProtocolGuid;
  EFI_SMM_BASE_PROTOCOL* SmmBase;
  EFI_STATUS Status =
      gBootServices->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status)) {
    PortOut8(kOutcomePort, ErrorOutcome(kMessageError, Status));
    return;
  }
  BOOLEAN InSmm = 0xA5;  // neither answer, should InSmm leave it
  Status = SmmBase->InSmm(SmmBase, &InSmm);
  PortOut8(kOutcomePort, EFI_ERROR(Status) ? ErrorOutcome(kMessageError, Status) : InSmm);
  EFI_SMM_SYSTEM_TABLE* Smst = nullptr;
  Status = SmmBase->GetSmstLocation(SmmBase, &Smst);
  PortOut8(kOutcomePort, EFI_ERROR(Status) ? ErrorOutcome(kMessageError, Status) : 0);
}

// The event a word of the command line names, if any.
bool EventNamed(const CHAR16* Word, UINTN Length, FrameworkSmmEvent* Event) {
  if (Length != 2) return false;
  if (Word[0] == u's' && Word[1] == u'3')
    *Event = FrameworkSmmEvent::S3Entry;
  else if (Word[0] == u's' && Word[1] == u'4')
    *Event = FrameworkSmmEvent::S4Entry;
  else if (Word[0] == u's' && Word[1] == u'5')
    *Event = FrameworkSmmEvent::S5Entry;
  else if (Word[0] == u'p' && Word[1] == u'b')
    *Event = FrameworkSmmEvent::PowerButton;
  else
    return false;
  return true;
}

}  // namespace

extern "C" EFI_STATUS RaiseSleepSmiEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  EFI_GUID Guid = gEfiSmmCommunicationProtocolGuid;
  EFI_STATUS Status =
      gBootServices->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID**>(&gCommunication));
  if (EFI_ERROR(Status)) return Status;
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage;
  Guid = gEfiLoadedImageProtocolGuid;
  Status =
      gBootServices->HandleProtocol(ImageHandle, &Guid, reinterpret_cast<VOID**>(&LoadedImage));
  if (EFI_ERROR(Status)) return Status;

  // The command line as the shell passes it: the image's name, then words.
  const auto* Text = static_cast<const CHAR16*>(LoadedImage->LoadOptions);
  const UINTN Length = Text == nullptr ? 0 : LoadedImage->LoadOptionsSize / sizeof(CHAR16);
  UINTN Start = 0;
  for (UINTN At = 0; At <= Length; ++At) {
    if (At < Length && Text[At] != u' ' && Text[At] != 0) continue;
    FrameworkSmmEvent Event;
    if (IsWord(Text + Start, At - Start, "wait")) WaitForKey();
    if (IsWord(Text + Start, At - Start, "load")) PortOut8(kOutcomePort, AskToLoad());
    if (IsWord(Text + Start, At - Start, "base")) AskTheSmmBase();
    if (EventNamed(Text + Start, At - Start, &Event)) PortOut8(kOutcomePort, Raise(Event));
    Start = At + 1;
    if (At < Length && Text[At] == 0) break;
  }
  return EFI_SUCCESS;
}
