// GUIDs of this firmware's own protocols and PPIs.
#pragma once

#include "uefi/base_types.h"

// Installed by another component to mark the end of the watched DXE stretch.
// {F2A128FF-257B-456E-9DE8-63E7C7DCDFAC}
inline constexpr EFI_GUID DxeSignalProtocolGuid = {
    0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC}};
