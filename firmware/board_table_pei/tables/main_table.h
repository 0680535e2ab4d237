// "$CPM", the main table: the board's name and the option fields that the
// patch step rewrites in the service's working copy.
#pragma once

#include "board_table_pei/tables/board_table_format.h"
#include "common/uefi/offset_check.h"

namespace board_tables {

constexpr UINTN kPlatformNameSize = 32;

#pragma pack(push, 1)
struct BoardMainTable {
  BoardTableHeader Header;
  CHAR8 PlatformName[kPlatformNameSize];  // NUL-padded
  UINT8 Marker;                           // 0xFF
  UINT8 Reserved49[50];
  UINT32 OptionBits;         // +99, unaligned
  UINT8 DisplayOptions;      // +103: 0x0B from b[6], 0x04 from b[7] = 0
  UINT8 OptionEnable;        // +104: 1 when b[10] = 0
  UINT8 OptionByte12;        // +105: b[12]
  UINT8 OptionByte8;         // +106: b[8]
  UINT8 OptionByte11;        // +107: b[11]
  UINT8 OptionCountPlusOne;  // +108: b[13] + 1
  UINT8 OptionFlags;         // +109: bit 2 always set
  UINT8 Reserved110[4];
};
#pragma pack(pop)

static_assert(offsetof(BoardMainTable, Marker) == 48);
static_assert(offsetof(BoardMainTable, OptionBits) == 99);
static_assert(offsetof(BoardMainTable, DisplayOptions) == 103);
static_assert(offsetof(BoardMainTable, OptionEnable) == 104);
static_assert(offsetof(BoardMainTable, OptionByte12) == 105);
static_assert(offsetof(BoardMainTable, OptionByte8) == 106);
static_assert(offsetof(BoardMainTable, OptionByte11) == 107);
static_assert(offsetof(BoardMainTable, OptionCountPlusOne) == 108);
static_assert(offsetof(BoardMainTable, OptionFlags) == 109);
static_assert(sizeof(BoardMainTable) == 114);

inline constexpr BoardMainTable kMainTable = {
    .Header = {Signature("$CPM"), sizeof(BoardMainTable), kSingleTable, kLookedUpTable},
    .PlatformName = "Tavrine",
    .Marker = 0xFF,
    .Reserved49 = {},
    .OptionBits = 0,
    .DisplayOptions = 0,
    // The set's value; a patched working copy always holds 1 or 0 here.
    .OptionEnable = 0xA4,
    .OptionByte12 = 0,
    .OptionByte8 = 0,
    .OptionByte11 = 0,
    .OptionCountPlusOne = 0,
    .OptionFlags = 0,
    .Reserved110 = {},
};
static_assert(SizedByHeader(kMainTable));

}  // namespace board_tables
