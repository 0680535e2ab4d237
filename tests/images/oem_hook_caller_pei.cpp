// OemHookCallerPei: plays the early component that uses OemHookPei inside
// real firmware, as the virtual board plays it. It installs the older
// read-only variable PPI (which the firmware lacks) on top of the PI one,
// and at the end of PEI builds the caller's records, calls the three hooks
// and writes the memory target record, then the switch target record, to
// a test port. The record layouts are its own, written from the contract.

#include "common/board_guids.h"
#include "common/port_io.h"
#include "common/uefi/pei_services.h"

namespace {

// Where the records go, one byte after another.
constexpr UINT16 kRecordDumpPort = 0x4E1;

// Whole records as the board's caller makes them, zero to start with.
constexpr UINTN kMemoryTargetSize = 64;
constexpr UINTN kSwitchTargetSize = 48;
constexpr UINTN kContextSize = 32;
// Clock context: +0 the cell holding the PEI services pointer, +12 the
// memory target. Switch context: +0 the same cell, +20 the switch target.
constexpr UINTN kServicesCellMember = 0;
constexpr UINTN kClockTargetMember = 12;
constexpr UINTN kSwitchTargetMember = 20;

using HookFunction = EFI_STATUS (*)(VOID* Argument);
constexpr UINTN kHookCount = 3;

VOID StorePointer(UINT8* Record, UINTN Offset, const VOID* Pointer) {
  UINTN Value = reinterpret_cast<UINTN>(Pointer);
  for (UINTN i = 0; i < 4; ++i) Record[Offset + i] = static_cast<UINT8>(Value >> (8 * i));
}

VOID ClearBytes(UINT8* Bytes, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) Bytes[i] = 0;
}

VOID WriteBytes(const UINT8* Bytes, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) PortOut8(kRecordDumpPort, Bytes[i]);
}

}  // namespace

extern "C" {

// The older PPI's GetVariable takes the PEI services; it answers through
// the firmware's PI PPI.
EFI_STATUS ForwardGetVariable(EFI_PEI_SERVICES** PeiServices, const CHAR16* VariableName,
                              const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                              VOID* Data) {
  auto** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);
  VOID* Ppi = nullptr;
  EFI_STATUS Status =
      (*Services)->LocatePpi(Services, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Status)) return Status;
  auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi);
  return Variable->GetVariable(Variable, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS NoNextVariableName(EFI_PEI_SERVICES** /*PeiServices*/, UINTN* /*VariableNameSize*/,
                              CHAR16* /*VariableName*/, EFI_GUID* /*VendorGuid*/) {
  return EFI_NOT_FOUND;
}

const EFI_PEI_READ_ONLY_VARIABLE_PPI kOlderVariablePpi = {ForwardGetVariable, NoNextVariableName};

const EFI_PEI_PPI_DESCRIPTOR kOlderVariableDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiPeiReadOnlyVariablePpiGuid,
    const_cast<EFI_PEI_READ_ONLY_VARIABLE_PPI*>(&kOlderVariablePpi)};

EFI_STATUS CallOemHooks(EFI_PEI_SERVICES** PeiServices,
                        EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/, VOID* /*Ppi*/) {
  auto** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);
  VOID* Hooks = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &OemHookPpiGuid, 0, nullptr, &Hooks);
  if (EFI_ERROR(Status)) return Status;

  const EFI_PEI_SERVICES** ServicesCell = Services;
  UINT8 MemoryTarget[kMemoryTargetSize];
  UINT8 SwitchTarget[kSwitchTargetSize];
  UINT8 ClockContext[kContextSize];
  UINT8 SwitchContext[kContextSize];
  ClearBytes(MemoryTarget, sizeof(MemoryTarget));
  ClearBytes(SwitchTarget, sizeof(SwitchTarget));
  ClearBytes(ClockContext, sizeof(ClockContext));
  ClearBytes(SwitchContext, sizeof(SwitchContext));
  StorePointer(ClockContext, kServicesCellMember, &ServicesCell);
  StorePointer(ClockContext, kClockTargetMember, MemoryTarget);
  StorePointer(SwitchContext, kServicesCellMember, &ServicesCell);
  StorePointer(SwitchContext, kSwitchTargetMember, SwitchTarget);
  // The clock hooks take a cell holding the clock context's address; the
  // flag hook takes the switch context itself.
  VOID* ClockArgument = ClockContext;
  VOID* Arguments[kHookCount] = {&ClockArgument, &ClockArgument, SwitchContext};

  const auto* Functions = static_cast<const HookFunction*>(Hooks);
  for (UINTN i = 0; i < kHookCount; ++i) Functions[i](Arguments[i]);
  WriteBytes(MemoryTarget, sizeof(MemoryTarget));
  WriteBytes(SwitchTarget, sizeof(SwitchTarget));
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiEndOfPeiSignalPpiGuid, CallOemHooks};

EFI_STATUS OemHookCallerPeiEntry(const VOID* /*FileHandle*/, const EFI_PEI_SERVICES** PeiServices) {
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &kOlderVariableDescriptor);
  if (EFI_ERROR(Status)) return Status;
  return (*PeiServices)->NotifyPpi(PeiServices, &kEndOfPeiNotify);
}
}
