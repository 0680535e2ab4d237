// Tables of register settings and small records: "$A00", "$A01", "$A02",
// "$A03", "$A14", "$A16", "$A18" and "$A24". Published unchanged.
#pragma once

#include "board_table_pei/tables/board_table_format.h"

namespace board_tables {

// The template arguments are entry width and room. Six entries and the terminator take seven of
// the eight slots, and the last is zero-filled.
inline constexpr ByteEntryTable<2, 8> kA00Table = {
    .Header = {Signature("$A00"), sizeof(ByteEntryTable<2, 8>), kSingleTable, kPlainTable},
    .Entries = {{0x0E, 0x00},
                {0x0F, 0x00},
                {0x10, 0x00},
                {0x11, 0x00},
                {0x12, 0x00},
                {0x13, 0x00},
                {kEndOfList, 0x00}},
};
// The second argument is the number of entries before the terminator, so it has to change along
// with the list.
static_assert(SizedByHeader(kA00Table) && ListHolds(kA00Table.Entries, 6));

constexpr ByteRecordTable<112> MakeA01Table() {
  ByteRecordTable<112> Table = {
      .Header = {Signature("$A01"), sizeof(ByteRecordTable<112>), kSingleTable, kPlainTable},
      .Body = {},
  };
  // By their offsets in the table, which the body starts after the header.
  constexpr UINTN kBody = sizeof(BoardTableHeader);
  Table.Body[16 - kBody] = 0x02;
  Table.Body[28 - kBody] = 0x01;
  Table.Body[30 - kBody] = 0xFF;
  return Table;
}
inline constexpr ByteRecordTable<112> kA01Table = MakeA01Table();
static_assert(SizedByHeader(kA01Table));

// Entry: three bytes naming the target, a mask of bits to keep, the bits to
// set (inside those the mask clears), a zero.
inline constexpr ByteEntryTable<6, 16> kA02Table = {
    .Header = {Signature("$A02"), sizeof(ByteEntryTable<6, 16>), kSingleTable, kPlainTable},
    .Entries = {{0x00, 0x03, 0x2E, 0xF9, 0x00, 0x00},
                {0x00, 0x03, 0xBE, 0xED, 0x12, 0x00},
                {0x01, 0xA3, 0x78, 0xF7, 0x00, 0x00},
                {0x02, 0xC3, 0xE4, 0x8F, 0x00, 0x00},
                {0x01, 0xC3, 0xA4, 0x00, 0xEF, 0x00},
                {0x01, 0xC3, 0xA5, 0x00, 0x0F, 0x00},
                {kEndOfList}},
};
static_assert(SizedByHeader(kA02Table) && ListHolds(kA02Table.Entries, 6));

// MaskByte is the index of the keep mask within an entry, and the set bits must be the byte right
// after it. Width and Room are deduced from the array, so the check serves entries of different
// layouts.
template <UINTN Width, UINTN Room>
constexpr bool SetBitsInsideClearedBits(const UINT8 (&Entries)[Room][Width], UINTN MaskByte) {
  for (UINTN i = 0; i < EntriesInUse(Entries); ++i) {
    // Mask 0xF9 clears bits 1 and 2, so 0x06 passes, as 0xF9 & 0x06 is 0. Set bits 0x08 would
    // fail: the mask claims to keep bit 3, yet setting it could change it.
    if ((Entries[i][MaskByte] & Entries[i][MaskByte + 1]) != 0) return false;
  }
  return true;
}
// In "$A02" the mask follows three target bytes, hence index 3; in "$A18" it is at index 2.
static_assert(SetBitsInsideClearedBits(kA02Table.Entries, 3));

inline constexpr ByteRecordTable<3> kA03Table = {
    .Header = {Signature("$A03"), sizeof(ByteRecordTable<3>), kSingleTable, kPlainTable},
    .Body = {0x05, 0x50, 0x10},
};
static_assert(SizedByHeader(kA03Table));

// Entries are eleven bytes wide but written with six; the language zero-fills the other five.
inline constexpr ByteEntryTable<11, 32> kA14Table = {
    .Header = {Signature("$A14"), sizeof(ByteEntryTable<11, 32>), kSingleTable, kPlainTable},
    .Entries = {{0x01, 0x00, 0x70, 0x00, 0x00, 0x00},
                {0x02, 0x00, 0xAC, 0x00, 0x00, 0x00},
                {0x05, 0x01, 0x20, 0x00, 0x00, 0x22},
                {0x09, 0x00, 0x65, 0x00, 0x00, 0x00},
                {kEndOfList}},
};
static_assert(SizedByHeader(kA14Table) && ListHolds(kA14Table.Entries, 4));

// "$A18": two lead bytes, then identifier, target, keep mask, set bits.
constexpr UINTN kA18EntryRoom = 32;
#pragma pack(push, 1)
// The two lead bytes shift the entries to offset 18, so the table needs its own struct: 16 + 2 +
// 32 * 4 = 146.
struct A18Table {
  BoardTableHeader Header;
  UINT8 Lead[2];
  UINT8 Entries[kA18EntryRoom][4];
};
#pragma pack(pop)
static_assert(sizeof(A18Table) == 146);

// Entries 0x80 to 0x8B each clear one bit and set none. Entries 0x90 to 0x9B set the very bit
// their mask clears, as 0xBF with 0x40. The first two work on the same two-bit field: 0x02 sets
// its lower bit, 0x06 both.
inline constexpr A18Table kA18Table = {
    .Header = {Signature("$A18"), sizeof(A18Table), kSingleTable, kPlainTable},
    .Lead = {0x00, 0x69},
    .Entries = {{0x00, 0x04, 0xF9, 0x02}, {0x01, 0x04, 0xF9, 0x06}, {0x80, 0x02, 0xFE, 0x00},
                {0x81, 0x02, 0xFD, 0x00}, {0x82, 0x02, 0xFB, 0x00}, {0x83, 0x02, 0xF7, 0x00},
                {0x84, 0x02, 0xEF, 0x00}, {0x85, 0x02, 0xDF, 0x00}, {0x86, 0x02, 0xBF, 0x00},
                {0x87, 0x02, 0x7F, 0x00}, {0x88, 0x01, 0xFE, 0x00}, {0x89, 0x01, 0xFD, 0x00},
                {0x8A, 0x01, 0xFB, 0x00}, {0x8B, 0x01, 0xF7, 0x00}, {0x90, 0x04, 0xBF, 0x40},
                {0x91, 0x04, 0x7F, 0x80}, {0x92, 0x03, 0xBF, 0x40}, {0x93, 0x03, 0x7F, 0x80},
                {0x94, 0x01, 0xEF, 0x10}, {0x95, 0x01, 0xDF, 0x20}, {0x96, 0x01, 0xBF, 0x40},
                {0x97, 0x01, 0x7F, 0x80}, {0x98, 0x0B, 0xFE, 0x01}, {0x99, 0x0B, 0xFD, 0x02},
                {0x9A, 0x0B, 0xFB, 0x04}, {0x9B, 0x0B, 0xF7, 0x08}, {kEndOfList}},
};
static_assert(SizedByHeader(kA18Table) && ListHolds(kA18Table.Entries, 26));
static_assert(SetBitsInsideClearedBits(kA18Table.Entries, 2));

// Three entries and the terminator leave one zero-filled slot, so one more entry fits without
// changing the size.
inline constexpr ByteEntryTable<7, 5> kA16Table = {
    .Header = {Signature("$A16"), sizeof(ByteEntryTable<7, 5>), kSingleTable, kPlainTable},
    .Entries = {{0x01, 0xBE, 0x00, 0x00, 0xBD, 0x00, 0x01},
                {0x02, 0xBE, 0x00, 0x01, 0xBD, 0x00, 0x01},
                {0x03, 0xBE, 0x00, 0x01, 0xBD, 0x00, 0x00},
                {kEndOfList}},
};
static_assert(SizedByHeader(kA16Table) && ListHolds(kA16Table.Entries, 3));

// The terminator takes the last of the three slots, so another entry needs a larger room, which
// also changes the size in the header.
inline constexpr ByteEntryTable<4, 3> kA24Table = {
    .Header = {Signature("$A24"), sizeof(ByteEntryTable<4, 3>), kSingleTable, kPlainTable},
    .Entries = {{0x00, 0xC5, 0x00, 0x01}, {0x01, 0xC5, 0x00, 0x00}, {kEndOfList}},
};
static_assert(SizedByHeader(kA24Table) && ListHolds(kA24Table.Entries, 2));

}  // namespace board_tables
