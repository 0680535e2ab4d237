// WatchdogPei: puts the Super I/O watchdog under the "Setup" choices as early
// as PEI allows, and at the end of PEI either restarts it for the passage into
// DXE or, on an S3 resume, stops it for good. Executes in place: no global
// data, everything on the stack, the notification descriptor constant.

#include "common/port_io.h"
#include "common/setup_config.h"
#include "common/super_io.h"
#include "common/uefi/pei_services.h"

namespace {

constexpr UINT16 kPostCodePort = 0x80;
// The S3 resume path leaves a pause of POST codes behind the final stop.
constexpr UINT8 kS3ResumePauseCode = 0x7C;
constexpr UINTN kPauseRounds = 6;
constexpr UINTN kPauseWritesPerRound = 999;

constexpr UINT8 kWatchdogMode = 0;

// Reads "Setup" through the PI read-only variable PPI into a caller's
// 361-byte buffer; *Size is what the read delivered.
EFI_STATUS ReadSetup(const EFI_PEI_SERVICES** PeiServices, UINT8* Buffer, UINTN* Size) {
  VOID* Ppi = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Status)) return Status;
  auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi);
  *Size = kSetupConfigSize;
  return Variable->GetVariable(Variable, kSetupVariableName, &SetupVariableGuid, nullptr, Size,
                               Buffer);
}

// Stops the watchdog, then starts it with the count at CountOffset when the
// option is on; a start needs both bytes to have been read.
VOID RestartWatchdog(const EFI_PEI_SERVICES** PeiServices, UINTN CountOffset) {
  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize = 0;
  EFI_STATUS Status = ReadSetup(PeiServices, Setup, &SetupSize);
  WatchdogDisarm();
  if (SetupReaches(Status, SetupSize, SetupField::WatchdogEnable) &&
      SetupReaches(Status, SetupSize, CountOffset) && Setup[SetupField::WatchdogEnable] != 0) {
    WatchdogArm(Setup[CountOffset], kWatchdogMode);
  }
}

VOID WritePostCodePause() {
  for (UINTN Round = 0; Round < kPauseRounds; ++Round) {
    for (UINTN Write = 0; Write < kPauseWritesPerRound; ++Write) {
      PortOut8(kPostCodePort, kS3ResumePauseCode);
    }
  }
}

}  // namespace

extern "C" {

EFI_STATUS EndOfPeiWatchdogNotify(EFI_PEI_SERVICES** PeiServices,
                                  EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/, VOID* /*Ppi*/) {
  auto** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);
  EFI_BOOT_MODE BootMode;
  if (EFI_ERROR((*Services)->GetBootMode(Services, &BootMode))) return EFI_UNSUPPORTED;
  if (BootMode == BOOT_ON_S3_RESUME) {
    EFI_STATUS Status = WatchdogDisarm();
    WritePostCodePause();
    return Status;
  }
  RestartWatchdog(Services, SetupField::WatchdogEndOfPeiCount);
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiEndOfPeiSignalPpiGuid, EndOfPeiWatchdogNotify};

EFI_STATUS WatchdogPeiEntry(const VOID* /*FileHandle*/, const EFI_PEI_SERVICES** PeiServices) {
  RestartWatchdog(PeiServices, SetupField::WatchdogPeiCount);
  // Without the notification the watchdog keeps what the entry gave it.
  (*PeiServices)->NotifyPpi(PeiServices, &kEndOfPeiNotify);
  return EFI_SUCCESS;
}
}
