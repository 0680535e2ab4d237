// MemoryMisuseDxe: a driver whose entry misuses memory once in every way the
// board's memory checker knows, each in a function of its own name, so that
// a test can see each finding blamed on the right instruction. None of them
// stops the driver: it returns EFI_SUCCESS.
#include "common/uefi/system_table.h"

namespace {

constexpr UINTN kBlockSize = 16;
// Past the board's stack, whose call frames start within a few hundred bytes
// of its 1 MiB top.
constexpr UINTN kDeeperThanTheStack = 0x100400;

const UINT8 kReadOnlyTable[4] = {0x11, 0x22, 0x33, 0x44};

// Where the frees' statuses go: a store after the call keeps the compiler
// from turning it into a jump, which would leave the caller's caller as the
// one whose call the board sees.
volatile EFI_STATUS gFreeStatus;

UINT8* AllocateWritten(EFI_BOOT_SERVICES* Services, UINTN Size) {
  VOID* Buffer = nullptr;
  if (Services->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) return nullptr;
  volatile UINT8* Bytes = static_cast<volatile UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Size; ++Index) Bytes[Index] = static_cast<UINT8>(Index);
  return static_cast<UINT8*>(Buffer);
}

}  // namespace

// Out of line, so that each misuse lies in a function of its own name.
extern "C" {

__attribute__((noinline)) UINT8 ReadPastEnd(EFI_BOOT_SERVICES* Services) {
  volatile UINT8* Block = AllocateWritten(Services, kBlockSize);
  return Block[kBlockSize];
}

__attribute__((noinline)) void WriteBeforeStart(EFI_BOOT_SERVICES* Services) {
  volatile UINT8* Block = AllocateWritten(Services, kBlockSize);
  Block[-1] = 0x5A;
}

__attribute__((noinline)) UINT8 ReadAfterFree(EFI_BOOT_SERVICES* Services) {
  volatile UINT8* Block = AllocateWritten(Services, kBlockSize);
  Services->FreePool(const_cast<UINT8*>(Block));
  return Block[0];
}

__attribute__((noinline)) void FreeTwice(EFI_BOOT_SERVICES* Services) {
  UINT8* Block = AllocateWritten(Services, kBlockSize);
  Services->FreePool(Block);
  gFreeStatus = Services->FreePool(Block);
}

__attribute__((noinline)) void FreeInsideBlock(EFI_BOOT_SERVICES* Services) {
  UINT8* Block = AllocateWritten(Services, kBlockSize);
  gFreeStatus = Services->FreePool(Block + 8);
}

__attribute__((noinline)) UINT8 ReadUnwritten(EFI_BOOT_SERVICES* Services) {
  VOID* Buffer = nullptr;
  if (Services->AllocatePool(EfiBootServicesData, kBlockSize, &Buffer) != EFI_SUCCESS) return 0;
  return static_cast<volatile UINT8*>(Buffer)[3];
}

__attribute__((noinline)) void WriteReadOnlyData() {
  volatile UINT8* Table = const_cast<volatile UINT8*>(kReadOnlyTable);
  Table[0] = Table[0];
}

__attribute__((noinline)) void OverflowStack() {
  [[maybe_unused]] volatile UINT8 Deep[kDeeperThanTheStack];
  Deep[0] = 0x5A;
}

}  // extern "C"

extern "C" EFI_STATUS MemoryMisuseDxeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Services = SystemTable->BootServices;
  ReadPastEnd(Services);
  WriteBeforeStart(Services);
  ReadAfterFree(Services);
  FreeTwice(Services);
  FreeInsideBlock(Services);
  ReadUnwritten(Services);
  WriteReadOnlyData();
  OverflowStack();
  return EFI_SUCCESS;
}
