// Device-path walks of the boot-time copy: the size of a path, a copy of it,
// and the join that names the image's own file from its device's path.

#include "common/block_memory.h"
#include "common/driver_runtime.h"
#include "sleep_handler_smm.h"

namespace {

constexpr UINT8 kEndNodeSize = 4;
// Some producers end a path with Type 0xFF instead of 0x7F.
constexpr UINT8 kLegacyEndType = 0xFF;

const EFI_DEVICE_PATH_PROTOCOL kEndOnlyPath = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kEndNodeSize, 0}};

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return (Node->Type == END_DEVICE_PATH_TYPE || Node->Type == kLegacyEndType) &&
         Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// A path too short to hold even an end node has no node worth keeping; the
// join takes it as empty rather than copy a negative length of it.
const EFI_DEVICE_PATH_PROTOCOL* UsablePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return DevPathSize(Path) < kEndNodeSize ? nullptr : Path;
}

}  // namespace

extern "C" {

UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return 0;
  UINTN Size = 0;
  const UINT8* Node = reinterpret_cast<const UINT8*>(Path);
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL* Header =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
    // The end node counts as 4 bytes whatever its Length says.
    if (IsEndNode(Header)) return Size + kEndNodeSize;
    const UINT16 Length = NodeLength(Header);
    // A node that cannot be stepped over ends the walk.
    if (Header->Type == 0 || Length == 0) return Size;
    Size += Length;
    Node += Length;
  }
}

EFI_DEVICE_PATH_PROTOCOL* DevPathClone(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return nullptr;
  const UINTN Size = DevPathSize(Path);
  VOID* Buffer = AllocBootPool(Size);
  if (Buffer == nullptr) return nullptr;
  BlockCopy(Buffer, Path, Size);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Buffer);
}

EFI_DEVICE_PATH_PROTOCOL* DevPathJoin(const EFI_DEVICE_PATH_PROTOCOL* First,
                                      const EFI_DEVICE_PATH_PROTOCOL* Second) {
  First = UsablePath(First);
  Second = UsablePath(Second);
  if (First == nullptr && Second == nullptr) return DevPathClone(&kEndOnlyPath);
  if (First == nullptr) return DevPathClone(Second);
  if (Second == nullptr) return DevPathClone(First);

  const UINTN FirstSize = DevPathSize(First);
  const UINTN SecondSize = DevPathSize(Second);
  UINT8* Buffer = static_cast<UINT8*>(AllocBootPool(FirstSize + SecondSize - kEndNodeSize));
  if (Buffer == nullptr) return nullptr;
  // First without its end node, then Second with its own.
  BlockCopy(Buffer, First, FirstSize - kEndNodeSize);
  BlockCopy(Buffer + FirstSize - kEndNodeSize, Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Buffer);
}
}
