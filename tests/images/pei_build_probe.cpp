// A minimal PEI image that keeps the IA-32 build honest until real PEI modules
// exist: a constant table of absolute addresses, so the image needs base
// relocations, and no writable data at all.
#include "common/uefi/base_types.h"

namespace {
constexpr UINT32 kFirst = 0x50454931;
constexpr UINT32 kSecond = 0x50524F42;
constexpr const UINT32* kProbeTable[] = {&kFirst, &kSecond};
}  // namespace

extern "C" EFI_STATUS PeiBuildProbeEntry(const VOID* FileHandle, const VOID** /*PeiServices*/) {
  UINTN Index = reinterpret_cast<UINTN>(FileHandle) & 1;
  return *kProbeTable[Index] == kFirst ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
