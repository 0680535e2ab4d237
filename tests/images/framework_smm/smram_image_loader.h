// Places a PE32+ image into SMRAM pages: headers and sections where the
// image asks for them, the rest zero, base relocations applied.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/system_table.h"
#include "pi_smm.h"

struct SmramImage {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Size;
  EFI_IMAGE_ENTRY_POINT Entry;
};

// File holds FileSize bytes of the image as it lies in its firmware file.
// Refuses anything but a relocatable x86-64 image whose every part lies
// inside the file and inside its own SizeOfImage.
EFI_STATUS LoadImageIntoSmram(EFI_SMM_SYSTEM_TABLE2* Smst, const UINT8* File, UINT64 FileSize,
                              SmramImage* Loaded);
