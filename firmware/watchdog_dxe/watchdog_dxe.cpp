// WatchdogDxe: takes over the Super I/O watchdog that PEI left running,
// restarts it with the DXE count from "Setup", and stops it at the first
// installation of the DXE signal protocol.

#include "common/board_guids.h"
#include "common/driver_runtime.h"
#include "common/setup_config.h"
#include "common/super_io.h"

namespace {

constexpr UINT8 kWatchdogMode = 0;

}  // namespace

extern "C" {

VOID* gWatchdogReleaseRegistration;

VOID WatchdogReleaseNotify(EFI_EVENT Event, VOID* /*Context*/) {
  if (!NewHandleInstalled(gWatchdogReleaseRegistration)) return;
  WatchdogDisarm();
  gBootServices->CloseEvent(Event);
}

EFI_STATUS WatchdogDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);

  VOID* Setup = nullptr;
  UINTN SetupSize = 0;
  UINT32 Attributes;
  EFI_STATUS Status =
      ReadVariableGrow(kSetupVariableName, &SetupVariableGuid, &Attributes, &SetupSize, &Setup);
  // Without "Setup" the watchdog stays as PEI left it.
  if (EFI_ERROR(Status)) return Status;

  // Stopping first makes the start below replace whatever count PEI chose.
  WatchdogDisarm();
  const UINT8* Record = static_cast<const UINT8*>(Setup);
  if (SetupReaches(Status, SetupSize, SetupField::WatchdogDxeCount) &&
      Record[SetupField::WatchdogEnable] != 0) {
    WatchdogArm(Record[SetupField::WatchdogDxeCount], kWatchdogMode);
  }

  EFI_EVENT Event;
  return WatchProtocol(&DxeSignalProtocolGuid, WatchdogReleaseNotify, nullptr, &Event,
                       &gWatchdogReleaseRegistration);
}
}
