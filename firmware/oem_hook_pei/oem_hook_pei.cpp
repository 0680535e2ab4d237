// OemHookPei: publishes the hook PPI through which an early component takes
// the memory clock, timing values and a switch from "Setup". Each hook reads
// "Setup" afresh; a choice of 0 leaves the caller's value. Executes in place:
// the descriptor, the interface and the clock table are constant.

#include "common/board_guids.h"
#include "common/setup_config.h"
#include "oem_hook_pei/oem_hook_records.h"

namespace {

// Memory clock in MHz, by clock choice 1 to 7.
constexpr UINT16 ClockTable[] = {400, 533, 667, 800, 933, 1066, 1200};
constexpr UINT8 kClockChoices = sizeof(ClockTable) / sizeof(ClockTable[0]);

// Clock choices 4 to 7 bring timing values 11 to 14 for bytes +52 to +54.
constexpr UINT8 kFirstTimedClockChoice = 4;
constexpr UINT8 kTimingForFirstTimedChoice = 11;
constexpr UINTN kClockTimingBytes = 3;

constexpr UINT8 kManualTimingOn = 1;
constexpr UINT8 kFlagWritesZero = 1;

struct SetupRecord {
  UINT8 Bytes[kSetupConfigSize];
  EFI_STATUS Status;
  UINTN Size;

  bool Reaches(UINTN Offset) const { return SetupReaches(Status, Size, Offset); }
};

// Reads "Setup" through the older read-only variable PPI, whose GetVariable
// takes the PEI services pointer.
VOID ReadSetup(const EFI_PEI_SERVICES** PeiServices, SetupRecord* Record) {
  Record->Size = 0;
  VOID* Ppi = nullptr;
  Record->Status =
      (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariablePpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Record->Status)) return;
  auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE_PPI*>(Ppi);
  Record->Size = kSetupConfigSize;
  Record->Status =
      Variable->PeiGetVariable(const_cast<EFI_PEI_SERVICES**>(PeiServices), kSetupVariableName,
                               &SetupVariableGuid, nullptr, &Record->Size, Record->Bytes);
}

const OEM_CLOCK_CONTEXT* ClockContextOf(VOID* Argument) {
  return *static_cast<OEM_CLOCK_CONTEXT* const*>(Argument);
}

}  // namespace

extern "C" {

EFI_STATUS ApplyClockChoice(VOID* Argument) {
  const OEM_CLOCK_CONTEXT* Context = ClockContextOf(Argument);
  SetupRecord Setup;
  ReadSetup(*Context->PeiServicesCell, &Setup);
  if (!Setup.Reaches(SetupField::MemClockChoice)) return EFI_SUCCESS;
  UINT8 Choice = Setup.Bytes[SetupField::MemClockChoice];
  // Choices beyond the table leave the caller's clock as it was.
  if (Choice != 0 && Choice <= kClockChoices) Context->Target->ClockMhz = ClockTable[Choice - 1];
  return EFI_SUCCESS;
}

EFI_STATUS ApplyTimingChoice(VOID* Argument) {
  const OEM_CLOCK_CONTEXT* Context = ClockContextOf(Argument);
  SetupRecord Setup;
  ReadSetup(*Context->PeiServicesCell, &Setup);
  if (Setup.Reaches(SetupField::MemClockChoice)) {
    UINT8 Choice = Setup.Bytes[SetupField::MemClockChoice];
    if (Choice >= kFirstTimedClockChoice && Choice <= kClockChoices) {
      UINT8 Timing =
          static_cast<UINT8>(kTimingForFirstTimedChoice + Choice - kFirstTimedClockChoice);
      for (UINTN i = 0; i < kClockTimingBytes; ++i) Context->Target->Timing[i] = Timing;
    }
  }
  // Manual values come after, so that they replace what the clock gave.
  if (Setup.Reaches(SetupField::ManualTimingSwitch) &&
      Setup.Bytes[SetupField::ManualTimingSwitch] == kManualTimingOn) {
    for (UINTN i = 0; i < SetupField::ManualTimingCount; ++i) {
      UINTN Offset = SetupField::ManualTimingValues + i;
      if (Setup.Reaches(Offset) && Setup.Bytes[Offset] != 0) {
        Context->Target->Timing[i] = Setup.Bytes[Offset];
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyFlagChoice(VOID* Argument) {
  const auto* Context = static_cast<const OEM_SWITCH_CONTEXT*>(Argument);
  SetupRecord Setup;
  ReadSetup(*Context->PeiServicesCell, &Setup);
  if (!Setup.Reaches(SetupField::FlagChoice)) return EFI_SUCCESS;
  UINT8 Choice = Setup.Bytes[SetupField::FlagChoice];
  if (Choice != 0) Context->Target->Switch = Choice == kFlagWritesZero ? 0 : 1;
  return EFI_SUCCESS;
}

const OEM_HOOK_PPI OemHookPpi = {ApplyClockChoice, ApplyTimingChoice, ApplyFlagChoice};

const EFI_PEI_PPI_DESCRIPTOR kOemHookPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &OemHookPpiGuid,
    const_cast<OEM_HOOK_PPI*>(&OemHookPpi)};

EFI_STATUS OemHookPeiEntry(const VOID* /*FileHandle*/, const EFI_PEI_SERVICES** PeiServices) {
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &kOemHookPpiDescriptor);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}
}
