// WrongArgumentDxe: a driver whose entry asks GetVariable to report the size
// into its own read-only data, as a typo'd const can make it do. A strict
// core refuses the call; the board reports the argument.
#include "common/driver_runtime.h"
#include "common/setup_config.h"

namespace {
constexpr UINTN kSetupSize = kSetupConfigSize;
}  // namespace

extern "C" EFI_STATUS WrongArgumentDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  UINT8 Setup[kSetupConfigSize];
  gRuntimeServices->GetVariable(const_cast<CHAR16*>(kSetupVariableName),
                                const_cast<EFI_GUID*>(&SetupVariableGuid), nullptr,
                                const_cast<UINTN*>(&kSetupSize), Setup);
  return EFI_SUCCESS;
}
