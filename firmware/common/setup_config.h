// The board configuration variable "Setup": its name, vendor GUID, size and
// the offset of every byte that a module of this firmware reads or writes.
#pragma once

#include "uefi/base_types.h"

inline constexpr CHAR16 kSetupVariableName[] = u"Setup";

// {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}
inline constexpr EFI_GUID SetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// The size every fixed-buffer reader passes and expects.
constexpr UINTN kSetupConfigSize = 361;

// Byte offsets of the fields in use. Every field is one unsigned byte.
namespace SetupField {
constexpr UINTN BoardOptionBlock = 226;  // b[0] .. b[15] at 226 .. 241
constexpr UINTN BoardOptionCount = 16;
constexpr UINTN DisplayDevicePresent = 262;
constexpr UINTN MemClockChoice = 263;
constexpr UINTN ManualTimingSwitch = 264;
constexpr UINTN FlagChoice = 265;
constexpr UINTN ManualTimingValues = 266;  // nine values at 266 .. 274
constexpr UINTN ManualTimingCount = 9;
constexpr UINTN ThermalLimitMode = 278;
constexpr UINTN ThermalLimitValue = 279;
constexpr UINTN PmRegisterChoice = 289;
constexpr UINTN S3EventChoice = 290;
constexpr UINTN SioRegisterChoice = 291;
constexpr UINTN WatchdogEnable = 345;
constexpr UINTN WatchdogPeiCount = 346;
constexpr UINTN WatchdogEndOfPeiCount = 347;
constexpr UINTN WatchdogDxeCount = 348;
constexpr UINTN SioPowerPolicy = 349;
constexpr UINTN SioMarkerMirror = 350;
}  // namespace SetupField

static_assert(SetupField::SioMarkerMirror < kSetupConfigSize);

// The reader rule: a module acts on a byte only when its read succeeded and
// the record it obtained reaches that byte.
constexpr bool SetupReaches(EFI_STATUS ReadStatus, UINTN SizeRead, UINTN Offset) {
  return !EFI_ERROR(ReadStatus) && SizeRead > Offset;
}
