// DxeSignalInstallerDxe: gives the DXE signal when it is loaded, so that a
// test under real firmware chooses the moment at which drivers waiting for
// that signal see it.
#include "common/board_guids.h"
#include "common/driver_runtime.h"

extern "C" EFI_STATUS DxeSignalInstallerDxeEntry(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  // A new handle each time, so that every load is a new installation that
  // the waiting drivers' registrations report.
  EFI_HANDLE Handle = nullptr;
  // The service takes a writable GUID; the shared one is constant.
  EFI_GUID Protocol = DxeSignalProtocolGuid;
  return gBootServices->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, nullptr);
}
