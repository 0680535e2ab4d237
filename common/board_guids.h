// GUIDs of this firmware's own protocols and PPIs.
#pragma once

#include "uefi/base_types.h"

// Installed by another component to mark the end of the watched DXE stretch.
// {F2A128FF-257B-456E-9DE8-63E7C7DCDFAC}
inline constexpr EFI_GUID DxeSignalProtocolGuid = {
    0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC}};

// Published by OemHookPei: three hook functions that write Setup choices into
// a caller's records.
// {39C00142-4BC5-41D7-8B62-A2F5592D8A91}
inline constexpr EFI_GUID OemHookPpiGuid = {
    0x39C00142, 0x4BC5, 0x41D7, {0x8B, 0x62, 0xA2, 0xF5, 0x59, 0x2D, 0x8A, 0x91}};
