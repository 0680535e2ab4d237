// The few routines that the compiler may call on its own for block moves and
// fills; an image has no imports, so each carries its own.
#include "uefi/base_types.h"

extern "C" {

VOID* memset(VOID* Buffer, int Value, UINTN Length) {
  auto* Byte = static_cast<volatile UINT8*>(Buffer);
  while (Length-- > 0) *Byte++ = static_cast<UINT8>(Value);
  return Buffer;
}

VOID* memcpy(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  const auto* From = static_cast<const volatile UINT8*>(Source);
  while (Length-- > 0) *To++ = *From++;
  return Destination;
}
}
