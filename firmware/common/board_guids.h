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

// The SMM configuration-table entry whose table is the runtime services for
// use inside SMM.
// {395C33FE-287F-413E-A055-8088C0E1D43E}
inline constexpr EFI_GUID SmmRuntimeServicesTableGuid = {
    0x395C33FE, 0x287F, 0x413E, {0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E}};

// Published by BoardTablePei: the board table set for the platform-table
// service.
// {FD1FE103-40F1-459C-983E-110B695ED11A}
inline constexpr EFI_GUID BoardTablePpiGuid = {
    0xFD1FE103, 0x40F1, 0x459C, {0x98, 0x3E, 0x11, 0x0B, 0x69, 0x5E, 0xD1, 0x1A}};

// Installed by the platform-table service once its working copies exist.
// {D71CF893-A8B5-49D3-A21B-31E2F5C4A747}
inline constexpr EFI_GUID PlatformTableServicePpiGuid = {
    0xD71CF893, 0xA8B5, 0x49D3, {0xA2, 0x1B, 0x31, 0xE2, 0xF5, 0xC4, 0xA7, 0x47}};
