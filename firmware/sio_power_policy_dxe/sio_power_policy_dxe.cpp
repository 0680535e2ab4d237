// SioPowerPolicyDxe: ties the power-policy option to a marker bit of the
// Super I/O chip. At entry, a marker recorded in "Setup" but lost by the chip
// forces the platform off; at every PCI I/O installation the option sets the
// marker and "Setup" records whether it did.

#include "common/driver_runtime.h"
#include "common/mmio.h"
#include "common/pm_registers.h"
#include "common/port_io.h"
#include "common/setup_config.h"
#include "common/super_io.h"
#include "common/uefi/pci_root_bridge_io.h"

namespace {

constexpr UINT8 kMarkerDevice = 7;
constexpr UINT8 kMarkerRegister = 0xC9;  // bit 0 is the marker
constexpr UINT8 kMarkerBit = 0x01;

constexpr UINT8 kSleepPmRegister = 0xBB;  // bit 6 set before the soft-off
constexpr UINT8 kSleepPmBit = 0x40;
constexpr UINT64 kAcpiStatusByte = AcpiMmioBase + 0x286;  // bit 3: write 1 to clear
constexpr UINT8 kAcpiStatusBit = 0x08;

constexpr UINT16 kPm1Status = 0x800;
constexpr UINT16 kPowerButtonStatus = 0x0100;  // PWRBTN_STS
constexpr UINT16 kPm1Control = 0x804;
constexpr UINT16 kSleepTypeAndEnableMask = 0xC3FF;  // clears SLP_TYP and SLP_EN
constexpr UINT16 kSoftOff = 0x3400;                 // SLP_TYP = 5, SLP_EN = 1
constexpr UINT16 kDelayPort = 0xED;
constexpr UINTN kDelayWrites = 256;
constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT8 kSoftOffPostCode = 0x05;

constexpr UINT8 kOn = 1;
constexpr UINTN kLastByteUsed = SetupField::SioMarkerMirror;

[[noreturn]] VOID ForceSoftOffInternal();

}  // namespace

extern "C" {

VOID* gPciIoRegistration;

// Clears pending status, then sleeps the platform into S5. No service is
// called from here on.
[[noreturn]] VOID ForceSoftOff() {
  ForceSoftOffInternal();
}

VOID CheckSioPowerMarker() {
  UINT8 Setup[kSetupConfigSize];
  UINTN SetupSize = sizeof(Setup);
  EFI_STATUS Status = gRuntimeServices->GetVariable(kSetupVariableName, &SetupVariableGuid, nullptr,
                                                    &SetupSize, Setup);
  if (!SetupReaches(Status, SetupSize, kLastByteUsed)) return;
  if (Setup[SetupField::PmRegisterChoice] != kOn || Setup[SetupField::SioPowerPolicy] != kOn) {
    return;
  }
  SioEnterConfig();
  SioSelectDevice(kMarkerDevice);
  UINT8 Marker = SioReadReg(kMarkerRegister);
  if ((Marker & kMarkerBit) == 0 && Setup[SetupField::SioMarkerMirror] == kOn) {
    // Recorded as set but lost: set it again and end the boot.
    SioUpdateReg(kMarkerRegister, 0xFF, kMarkerBit);
    PmRegWrite(kSleepPmRegister, PmRegRead(kSleepPmRegister) | kSleepPmBit);
    ForceSoftOff();
  }
  SioExitConfig();
}

VOID MirrorSioPowerPolicy(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  if (!NewHandleInstalled(gPciIoRegistration)) return;
  VOID* Buffer = nullptr;
  UINTN SetupSize = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      ReadVariableGrow(kSetupVariableName, &SetupVariableGuid, &Attributes, &SetupSize, &Buffer);
  if (!SetupReaches(Status, SetupSize, kLastByteUsed)) return;
  UINT8* Setup = static_cast<UINT8*>(Buffer);
  if (Setup[SetupField::SioPowerPolicy] == kOn) {
    // The window stays open: a later window of any module closes it.
    SioEnterConfig();
    SioSelectDevice(kMarkerDevice);
    SioUpdateReg(kMarkerRegister, 0xFF, kMarkerBit);
    Setup[SetupField::SioMarkerMirror] = 1;
  } else {
    Setup[SetupField::SioMarkerMirror] = 0;
  }
  gRuntimeServices->SetVariable(kSetupVariableName, &SetupVariableGuid, Attributes, SetupSize,
                                Buffer);
}

EFI_STATUS SioPowerPolicyDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  CheckSioPowerMarker();
  EFI_EVENT Event;
  // Without the watch the marker is simply not mirrored in this boot.
  WatchProtocol(&gEfiPciIoProtocolGuid, MirrorSioPowerPolicy, nullptr, &Event, &gPciIoRegistration);
  return EFI_SUCCESS;
}
}

namespace {

[[noreturn]] VOID ForceSoftOffInternal() {
  UINT8 AcpiStatus = MmioLoad8(kAcpiStatusByte);
  while ((AcpiStatus & kAcpiStatusBit) != 0) {
    MmioStore8(kAcpiStatusByte, MmioLoad8(kAcpiStatusByte) | kAcpiStatusBit);
    AcpiStatus = MmioLoad8(kAcpiStatusByte);
  }

  UINT16 Pm1Status = PortIn16(kPm1Status) | kPowerButtonStatus;
  do {
    PortOut16(kPm1Status, Pm1Status);
    for (UINTN Tick = 0; Tick < kDelayWrites; ++Tick)
      PortOut8(kDelayPort, static_cast<UINT8>(Tick));
    Pm1Status = PortIn16(kPm1Status);
  } while ((Pm1Status & kPowerButtonStatus) != 0);

  PortOut16(kPm1Control,
            static_cast<UINT16>((PortIn16(kPm1Control) & kSleepTypeAndEnableMask) | kSoftOff));
  PortOut8(kPostCodePort, kSoftOffPostCode);
  for (;;) {
    __asm__ __volatile__("hlt");
  }
}

}  // namespace
