// ThermalLimitDxe: at the first installation of the DXE signal protocol,
// programs the thermal-limit control of function 0:18.3 from "Setup".

#include "common/board_guids.h"
#include "common/driver_runtime.h"
#include "common/mmio.h"
#include "common/pci_ecam.h"
#include "common/setup_config.h"

namespace {

// Thermal-limit control bytes of 0:18.3, reached through the ECAM window.
constexpr UINT64 kLimitEnableRegister = PciEcamAddress(0, 0x18, 3, 0x64);   // bit 0 = enable
constexpr UINT64 kLimitCodeRegister = PciEcamAddress(0, 0x18, 3, 0x66);     // half units above 52
constexpr UINT64 kLimitControlRegister = PciEcamAddress(0, 0x18, 3, 0x67);  // bits 0-3 cleared

constexpr UINT8 kModeProgram = 1;
constexpr UINT8 kModeDisable = 2;

// The limit counts half units above 52. No bound is applied: a value outside
// 52..115 gives a code with bit 7 set, which then sets bit 7 of the register.
UINT8 LimitCode(UINT8 Limit) {
  return static_cast<UINT8>((Limit - 52) * 2);
}

VOID ProgramLimit(UINT8 Limit) {
  MmioStore8(kLimitCodeRegister,
             static_cast<UINT8>((MmioLoad8(kLimitCodeRegister) & 0x80) | LimitCode(Limit)));
  MmioStore8(kLimitControlRegister, MmioLoad8(kLimitControlRegister) & 0xF0);
  MmioStore8(kLimitEnableRegister, MmioLoad8(kLimitEnableRegister) | 0x01);
}

VOID DisableLimit() {
  MmioStore8(kLimitEnableRegister, MmioLoad8(kLimitEnableRegister) & 0xFE);
}

}  // namespace

extern "C" {

VOID* gThermalLimitRegistration;

VOID ApplyThermalLimit(EFI_EVENT Event, VOID* /*Context*/) {
  if (!NewHandleInstalled(gThermalLimitRegistration)) return;

  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize = sizeof(Setup);
  EFI_STATUS Status = gRuntimeServices->GetVariable(kSetupVariableName, &SetupVariableGuid, nullptr,
                                                    &SetupSize, Setup);
  if (SetupReaches(Status, SetupSize, SetupField::ThermalLimitValue)) {
    UINT8 Mode = Setup[SetupField::ThermalLimitMode];
    if (Mode == kModeProgram) {
      ProgramLimit(Setup[SetupField::ThermalLimitValue]);
    } else if (Mode == kModeDisable) {
      DisableLimit();
    }
  }
  gBootServices->CloseEvent(Event);
}

EFI_STATUS ThermalLimitDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  EFI_EVENT Event;
  return WatchProtocol(&DxeSignalProtocolGuid, ApplyThermalLimit, nullptr, &Event,
                       &gThermalLimitRegistration);
}
}
