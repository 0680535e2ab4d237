// The SMM copy's handlers: at S3, S4, S5 entry and at a power-button press
// they apply the "Setup" choices for the chipset's PM registers, GPE0 event 11
// and a Super I/O register, from a fresh read of the record at every SMI.

#include "common/driver_runtime.h"
#include "common/pm_registers.h"
#include "common/port_io.h"
#include "common/setup_config.h"
#include "common/super_io.h"
#include "sleep_handler_smm.h"

namespace {

// PM register 0xBB: bit 6 follows PmRegisterChoice.
constexpr UINT64 kPmRegisterBB = kPmRegisterWindow + 0xBB;
constexpr UINT8 kPmBBChoiceBit = 0x40;
// PM register 0x77: bit 1 is set when PmRegisterChoice is 0.
constexpr UINT64 kPmRegister77 = kPmRegisterWindow + 0x77;
constexpr UINT8 kPm77ChoiceBit = 0x02;
// PM register 0xF0: bit 7 is cleared at S3 entry when S3EventChoice is 0.
constexpr UINT8 kPmRegisterF0 = 0xF0;
constexpr UINT8 kPmF0S3Bit = 0x80;

// GPE0 block, low halves (16-bit registers).
constexpr UINT16 kGpe0StatusPort = 0x820;  // a 1 written clears the bit
constexpr UINT16 kGpe0EnablePort = 0x824;
constexpr UINT16 kGpe0Event11 = 0x0800;

// Super I/O logical device 4, register 0xFA: bit 1 follows SioRegisterChoice.
constexpr UINT8 kSioLdn4 = 4;
constexpr UINT8 kSioRegisterFA = 0xFA;
constexpr UINT8 kSioFAChoiceBit = 0x02;
constexpr UINT8 kSioChoiceSet = 1;

// One fresh read of "Setup" into the handler's own buffer. Without an SMM
// copy of the runtime services there is nothing safe to read it through.
EFI_STATUS ReadSetup(UINT8 (&Setup)[kSetupConfigSize], UINTN* SetupSize) {
  *SetupSize = sizeof(Setup);
  if (gRuntimeServices == nullptr) return EFI_NOT_FOUND;
  return gRuntimeServices->GetVariable(kSetupVariableName, &SetupVariableGuid, nullptr, SetupSize,
                                       Setup);
}

}  // namespace

extern "C" {

EFI_STATUS SetPmRegisterChoice() {
  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize;
  EFI_STATUS Status = ReadSetup(Setup, &SetupSize);
  if (!SetupReaches(Status, SetupSize, SetupField::PmRegisterChoice)) return EFI_SUCCESS;

  if (Setup[SetupField::PmRegisterChoice] != 0) {
    MmioStore8(kPmRegisterBB, MmioLoad8(kPmRegisterBB) | kPmBBChoiceBit);
    return EFI_SUCCESS;
  }
  MmioStore8(kPmRegisterBB, MmioLoad8(kPmRegisterBB) & static_cast<UINT8>(~kPmBBChoiceBit));
  MmioStore8(kPmRegister77, MmioLoad8(kPmRegister77) | kPm77ChoiceBit);
  return EFI_SUCCESS;
}

EFI_STATUS SetSioRegisterChoice() {
  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize;
  EFI_STATUS Status = ReadSetup(Setup, &SetupSize);
  if (!SetupReaches(Status, SetupSize, SetupField::SioRegisterChoice)) return Status;

  SioEnterConfig();
  SioSelectDevice(kSioLdn4);
  if (Setup[SetupField::SioRegisterChoice] == kSioChoiceSet) {
    SioUpdateReg(kSioRegisterFA, 0xFF, kSioFAChoiceBit);
  } else {
    SioUpdateReg(kSioRegisterFA, static_cast<UINT8>(~kSioFAChoiceBit), 0x00);
  }
  SioExitConfig();
  return Status;
}

VOID OnS3Entry(EFI_HANDLE /*DispatchHandle*/, EFI_SMM_SX_DISPATCH_CONTEXT* /*DispatchContext*/) {
  SetPmRegisterChoice();

  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize;
  EFI_STATUS Status = ReadSetup(Setup, &SetupSize);
  if (!SetupReaches(Status, SetupSize, SetupField::S3EventChoice)) return;
  if (Setup[SetupField::S3EventChoice] != 0) return;

  PmRegWrite(kPmRegisterF0, PmRegRead(kPmRegisterF0) & static_cast<UINT8>(~kPmF0S3Bit));
  PortOut16(kGpe0EnablePort, PortIn16(kGpe0EnablePort) & static_cast<UINT16>(~kGpe0Event11));
  // Only the event's own status bit: the others belong to whoever raised them.
  PortOut16(kGpe0StatusPort, kGpe0Event11);
}

VOID OnS4S5OrPowerButton(EFI_HANDLE /*DispatchHandle*/, VOID* /*DispatchContext*/) {
  SetPmRegisterChoice();
  SetSioRegisterChoice();
}

EFI_STATUS RegisterSleepHandlers(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  EFI_SMM_SX_DISPATCH_PROTOCOL* SxDispatch;
  EFI_STATUS Status =
      gBootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiSmmSxDispatchProtocolGuid), nullptr,
                                    reinterpret_cast<VOID**>(&SxDispatch));
  if (EFI_ERROR(Status)) return Status;

  // Handlers are never unregistered, so their dispatch handles are dropped.
  // A failed Sx registration leaves the other sleep states covered.
  EFI_HANDLE DispatchHandle;
  EFI_SMM_SX_DISPATCH_CONTEXT SxContext = {SxS3, SxEntry};
  SxDispatch->Register(SxDispatch, OnS3Entry, &SxContext, &DispatchHandle);
  const EFI_SMM_SX_DISPATCH SxS4S5Handler =
      reinterpret_cast<EFI_SMM_SX_DISPATCH>(OnS4S5OrPowerButton);
  SxContext = {SxS4, SxEntry};
  SxDispatch->Register(SxDispatch, SxS4S5Handler, &SxContext, &DispatchHandle);
  SxContext = {SxS5, SxEntry};
  SxDispatch->Register(SxDispatch, SxS4S5Handler, &SxContext, &DispatchHandle);

  EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* PowerButtonDispatch;
  Status =
      gBootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiSmmPowerButtonDispatchProtocolGuid),
                                    nullptr, reinterpret_cast<VOID**>(&PowerButtonDispatch));
  if (EFI_ERROR(Status)) return Status;
  EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT PowerButtonContext = {PowerButtonEntry};
  return PowerButtonDispatch->Register(
      PowerButtonDispatch, reinterpret_cast<EFI_SMM_POWER_BUTTON_DISPATCH>(OnS4S5OrPowerButton),
      &PowerButtonContext, &DispatchHandle);
}

}  // extern "C"

namespace {

// The boot-time copy has nothing of its own to do before the hand-over.
EFI_STATUS NothingBeforeHandOver(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS SleepHandlerSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  return SmmDriverBootstrap(ImageHandle, SystemTable, RegisterSleepHandlers, NothingBeforeHandOver);
}
