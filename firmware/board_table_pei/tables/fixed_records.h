// Fixed records without lists: "$A22", "$A23" (two variants each), "$A40",
// "$A50", and "$AB0", whose pair list lies outside its counted size.
// Published unchanged.
#pragma once

#include "board_table_pei/tables/board_table_format.h"

namespace board_tables {

inline constexpr ByteRecordTable<4> kA22FirstVariant = {
    .Header = {Signature("$A22"), sizeof(ByteRecordTable<4>), kFirstVariant, kPlainTable},
    .Body = {0x03, 0x04, 0x05, 0x09},
};
inline constexpr ByteRecordTable<4> kA22SecondVariant = {
    .Header = {Signature("$A22"), sizeof(ByteRecordTable<4>), kSecondVariant, kPlainTable},
    .Body = {0x07, 0x00, 0x05, 0x09},
};
inline constexpr ByteRecordTable<8> kA23FirstVariant = {
    .Header = {Signature("$A23"), sizeof(ByteRecordTable<8>), kFirstVariant, kPlainTable},
    .Body = {0x43, 0x63, 0x00, 0x00, 0x0C, 0x0E, 0x0D, 0x0C},
};
inline constexpr ByteRecordTable<8> kA23SecondVariant = {
    .Header = {Signature("$A23"), sizeof(ByteRecordTable<8>), kSecondVariant, kPlainTable},
    .Body = {0x05, 0x06, 0x00, 0x00, 0x0C, 0x0E, 0x0D, 0x0C},
};
inline constexpr ByteRecordTable<15> kA40Table = {
    .Header = {Signature("$A40"), sizeof(ByteRecordTable<15>), kSingleTable, kPlainTable},
    .Body = {0x0E, 0x00, 0x69, 0x62, 0x50, 0x32, 0x00, 0x00, 0x64, 0x28, 0x00, 0x00, 0x00, 0x0C,
             0x05},
};
inline constexpr ByteRecordTable<6> kA50Table = {
    .Header = {Signature("$A50"), sizeof(ByteRecordTable<6>), kSingleTable, kPlainTable},
    .Body = {0x01, 0x06, 0x10, 0x1F, 0x0E, 0x01},
};
static_assert(SizedByHeader(kA22FirstVariant) && SizedByHeader(kA22SecondVariant));
static_assert(SizedByHeader(kA23FirstVariant) && SizedByHeader(kA23SecondVariant));
static_assert(SizedByHeader(kA40Table) && SizedByHeader(kA50Table));

// "$AB0": the size field counts the header and four bytes; the pair list,
// ended by FF FF, follows outside that count.
constexpr UINTN kAB0CountedBody = 4;
constexpr UINTN kAB0Pairs = 9;  // the terminator included
#pragma pack(push, 1)
struct AB0Table {
  BoardTableHeader Header;
  UINT8 Body[kAB0CountedBody];
  UINT8 Pairs[kAB0Pairs][2];
};
#pragma pack(pop)

inline constexpr AB0Table kAB0Table = {
    .Header = {Signature("$AB0"), sizeof(BoardTableHeader) + kAB0CountedBody, kSingleTable,
               kPlainTable},
    .Body = {0x05, 0x40, 0x0C, 0xE0},
    .Pairs = {{0x10, 0x00},
              {0x20, 0x02},
              {0x30, 0x04},
              {0x40, 0x03},
              {0x50, 0x01},
              {0x60, 0x06},
              {0x64, 0x0C},
              {0x70, 0x06},
              {kEndOfList, kEndOfList}},
};
static_assert(kAB0Table.Header.Size == 20 && sizeof(AB0Table) == 38);

}  // namespace board_tables
