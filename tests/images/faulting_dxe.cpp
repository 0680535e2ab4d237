// FaultingDxe: a driver whose entry stores to memory that nothing maps, so
// that the board's report of a module's fault can be checked end to end.
#include "common/uefi/system_table.h"

namespace {
constexpr UINTN kNowhere = 0xDEAD0000;
}

// Out of line, so that the fault lies in a function of its own name.
extern "C" __attribute__((noinline)) void StoreToNowhere(UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(kNowhere) = Value;
}

extern "C" EFI_STATUS FaultingDxeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  StoreToNowhere(0x5A);
  return EFI_SUCCESS;
}
