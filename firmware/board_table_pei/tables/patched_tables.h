// The tables beside the main table whose working copies the patch step
// rewrites: "$A12" (keyed values), the two "$A17" and "$A80".
#pragma once

#include "board_table_pei/tables/board_table_format.h"
#include "common/uefi/offset_check.h"

namespace board_tables {

#pragma pack(push, 1)

// "$A12": key byte and value byte; a key of 0x00 or 0xFF ends the list.
struct KeyedEntry {
  // Zero-filled slots end the list as well, so a real entry can never use key 0x00, and entries
  // must stay together at the front.
  UINT8 Key;
  UINT8 Value;
};
// The room fixes the size: 16 header bytes plus 100 entries of two bytes give the 216 asserted
// below.
constexpr UINTN kKeyedEntryRoom = 100;
struct KeyedTable {
  BoardTableHeader Header;
  KeyedEntry Entries[kKeyedEntryRoom];
};

// "$A17": an identifier, seven settings, four zero bytes.
struct A17Entry {
  // 0x00 is an ordinary identifier here, held by the first entry of both variants, so unlike in
  // "$A12" a zero cannot end the list; only kEndOfList does.
  UINT8 Id;
  UINT8 Settings[7];
  UINT8 Reserved[4];
};
// One slot must stay free for the terminator, which leaves room for at most fifteen entries.
constexpr UINTN kA17EntryRoom = 16;
struct A17Table {
  BoardTableHeader Header;
  A17Entry Entries[kA17EntryRoom];
};

// "$A80": a fixed record holding three counted lists.
struct A80Record {
  UINT8 Id;
  UINT8 Bytes[4];
};
// These three counts serve both as array lengths and as the count bytes stored in the table.
// Changing one moves every field behind its list, which the offset asserts below then report.
constexpr UINTN kA80RecordCount = 10;
constexpr UINTN kA80CodeCount = 7;
constexpr UINTN kA80PairCount = 49;
struct A80Pair {
  UINT8 X;
  UINT8 Y;
};
// Packing is essential: the five-byte records and single count bytes put CodeWord at the odd
// offset 187, where natural alignment would insert padding. The lists have neither spare slots nor
// terminators, so a reader depends on the count byte in front of each one. The reserved runs hold
// the later fields in place: the records end at 26 + 10 * 5 = 76, and 111 reserved bytes lead to
// 187.
struct A80Table {
  BoardTableHeader Header;
  UINT8 Flags;  // +16: bit 0 from b[15]
  UINT8 Settings[4];
  UINT8 Reserved21[4];
  UINT8 RecordCount;
  A80Record Records[kA80RecordCount];
  UINT8 Reserved76[111];
  // Unaligned: access it through the packed struct or by a byte copy, not through a plain UINT32
  // pointer.
  UINT32 CodeWord;  // +187
  UINT8 CodeCount;
  UINT8 Codes[kA80CodeCount];
  UINT8 Reserved199[13];
  UINT32 CurveWord;  // +212
  UINT8 Reserved216;
  UINT8 CurveSettings[4];
  UINT8 PairCount;
  A80Pair Pairs[kA80PairCount];
  UINT8 Reserved320[148];
};

#pragma pack(pop)

// These asserts tie the layout to fixed byte offsets, so an inserted, resized or reordered field
// stops the build instead of silently shifting what follows.
static_assert(sizeof(KeyedTable) == 216);
static_assert(sizeof(A17Entry) == 12 && sizeof(A17Table) == 208);
static_assert(offsetof(A80Table, Flags) == 16);
static_assert(offsetof(A80Table, Settings) == 17);
static_assert(offsetof(A80Table, RecordCount) == 25);
static_assert(offsetof(A80Table, Records) == 26);
static_assert(offsetof(A80Table, CodeWord) == 187);
static_assert(offsetof(A80Table, CodeCount) == 191);
static_assert(offsetof(A80Table, Codes) == 192);
static_assert(offsetof(A80Table, CurveWord) == 212);
static_assert(offsetof(A80Table, CurveSettings) == 217);
static_assert(offsetof(A80Table, PairCount) == 221);
static_assert(offsetof(A80Table, Pairs) == 222);
static_assert(sizeof(A80Table) == 468);

// The keys have gaps, 0x05 being followed by 0x0C, so an entry's position does not give its key.
// Nine entries are in use and the remaining slots are zero-filled.
inline constexpr KeyedTable kA12Table = {
    .Header = {Signature("$A12"), sizeof(KeyedTable), kSingleTable, kLookedUpTable},
    .Entries = {{0x01, 0x02},
                {0x02, 0x02},
                {0x03, 0x01},
                {0x04, 0x01},
                {0x05, 0x06},
                {0x0C, 0x01},
                {0x10, 0x00},
                {0x11, 0x01},
                {0x12, 0x01},
                {kEndOfList, 0x00}},
};
static_assert(SizedByHeader(kA12Table));
// Entry 9 is the written terminator and entry 10 the first zero-filled slot. Adding an entry to
// the list means moving both indices up by one.
static_assert(kA12Table.Entries[9].Key == kEndOfList && kA12Table.Entries[10].Key == 0);

inline constexpr A17Table kA17FirstVariant = {
    .Header = {Signature("$A17"), sizeof(A17Table), kFirstVariant, kLookedUpTable},
    .Entries = {{0x00, {0x01, 0x00, 0x01, 0x09, 0x03, 0x04, 0x00}, {}},
                {0x01, {0xFF, 0x04, 0xFF, 0x08, 0x03, 0x05, 0x01}, {}},
                {0x02, {0x03, 0x05, 0x06, 0x02, 0x15, 0x01, 0x01}, {}},
                {0x03, {0x04, 0x01, 0x02, 0x07, 0x03, 0x01, 0x01}, {}},
                {0x04, {0x05, 0x02, 0x03, 0x03, 0x03, 0x02, 0x01}, {}},
                {0x05, {0xFF, 0x06, 0x07, 0x06, 0x15, 0x03, 0x01}, {}},
                {0x06, {0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00}, {}},
                {0x07, {0x00, 0x09, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {}},
                {0x08, {0x09, 0x03, 0x04, 0x04, 0x03, 0x03, 0x01}, {}},
                {0x09, {0x0A, 0x08, 0x09, 0x05, 0x02, 0x01, 0x01}, {}},
                {0x86, {0x00, 0xFE, 0x00, 0xFF, 0x00, 0x00, 0x00}, {}},
                {kEndOfList, {}, {}}},
};

// Same identifiers in the same order as the first variant. Apart from entry 0x01, the differences
// lie only in Settings[4] and Settings[5]; entry 0x03, for example, has 0x04, 0x00 here in place
// of 0x03, 0x01.
inline constexpr A17Table kA17SecondVariant = {
    .Header = {Signature("$A17"), sizeof(A17Table), kSecondVariant, kLookedUpTable},
    .Entries = {{0x00, {0x01, 0x00, 0x01, 0x09, 0x07, 0x00, 0x00}, {}},
                {0x01, {0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00}, {}},
                {0x02, {0x03, 0x05, 0x06, 0x02, 0x15, 0x01, 0x01}, {}},
                {0x03, {0x04, 0x01, 0x02, 0x07, 0x04, 0x00, 0x01}, {}},
                {0x04, {0x05, 0x02, 0x03, 0x03, 0x05, 0x00, 0x01}, {}},
                {0x05, {0xFF, 0x06, 0x07, 0x06, 0x15, 0x03, 0x01}, {}},
                {0x06, {0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00}, {}},
                {0x07, {0x00, 0x09, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {}},
                {0x08, {0x09, 0x03, 0x04, 0x04, 0x06, 0x00, 0x01}, {}},
                {0x09, {0x0A, 0x08, 0x09, 0x05, 0x02, 0x00, 0x01}, {}},
                {0x86, {0x00, 0xFE, 0x00, 0xFF, 0x00, 0x00, 0x00}, {}},
                {kEndOfList, {}, {}}},
};

// Evaluated at compile time by the asserts below. InUse counts the entries before the terminator
// and is therefore also the terminator's index: 0x00 to 0x09 and 0x86 make 11, so Entries[11] must
// be the end.
constexpr bool A17ListHolds(const A17Table& Table, UINTN InUse) {
  for (UINTN i = 0; i < kA17EntryRoom; ++i) {
    bool Terminator = Table.Entries[i].Id == kEndOfList;
    // One comparison rejects both a terminator that comes early or is repeated and a slot InUse
    // that lacks one. The zero identifiers behind the end pass.
    if (Terminator != (i == InUse)) return false;
    for (UINT8 Byte : Table.Entries[i].Reserved) {
      if (Byte != 0) return false;
    }
  }
  return true;
}
static_assert(SizedByHeader(kA17FirstVariant) && A17ListHolds(kA17FirstVariant, 11));
static_assert(SizedByHeader(kA17SecondVariant) && A17ListHolds(kA17SecondVariant, 11));

// The curve's second coordinates; the first run 2, 4, ... 98.
inline constexpr UINT8 kA80CurveY[kA80PairCount] = {
    0x0E, 0x10, 0x12, 0x15, 0x17, 0x1A, 0x1D, 0x20, 0x23, 0x26, 0x29, 0x2C, 0x30,
    0x34, 0x37, 0x3B, 0x3E, 0x43, 0x47, 0x4B, 0x50, 0x54, 0x58, 0x5D, 0x62, 0x67,
    0x6C, 0x71, 0x76, 0x7B, 0x81, 0x87, 0x8C, 0x92, 0x98, 0x9E, 0xA4, 0xAB, 0xB1,
    0xB7, 0xBE, 0xC5, 0xCC, 0xD3, 0xDA, 0xE1, 0xE8, 0xF0, 0xF7};

// A function rather than a plain initializer, because the pairs are computed in a loop; as
// constexpr it still yields a constant table.
constexpr A80Table MakeA80Table() {
  A80Table Table = {
      .Header = {Signature("$A80"), sizeof(A80Table), kSingleTable, kLookedUpTable},
      .Flags = 0x00,
      .Settings = {0x05, 0xFF, 0x00, 0x0B},
      .Reserved21 = {},
      .RecordCount = kA80RecordCount,
      .Records = {{0x05, {0x00, 0x00, 0x10, 0x01}},
                  {0x05, {0x01, 0x00, 0x00, 0x01}},
                  {0x07, {0x03, 0x00, 0x10, 0x02}},
                  {0x07, {0x07, 0x00, 0x20, 0x02}},
                  {0x00, {0x09, 0x00, 0x30, 0x02}},
                  {0x01, {0x00, 0x01, 0x10, 0x01}},
                  {0x01, {0x01, 0x01, 0x00, 0x01}},
                  {0x03, {0x03, 0x01, 0x10, 0x02}},
                  {0x03, {0x07, 0x01, 0x20, 0x02}},
                  {0x00, {0x09, 0x01, 0x30, 0x02}}},
      .Reserved76 = {},
      .CodeWord = 0x00000055,
      .CodeCount = kA80CodeCount,
      .Codes = {0x01, 0x02, 0x08, 0x80, 0x03, 0x09, 0x81},
      .Reserved199 = {},
      .CurveWord = 0x0000006C,
      .Reserved216 = 0,
      .CurveSettings = {0x64, 0x20, 0x0C, 0xFF},
      .PairCount = kA80PairCount,
      .Pairs = {},
      .Reserved320 = {},
  };
  // Pair 0 becomes {2, 0x0E} and pair 48 becomes {98, 0xF7}. The cast is needed because braces
  // forbid narrowing from UINTN; it loses nothing while 2 * (i + 1) stays below 256, that is up to
  // 127 pairs.
  for (UINTN i = 0; i < kA80PairCount; ++i) {
    Table.Pairs[i] = {static_cast<UINT8>(2 * (i + 1)), kA80CurveY[i]};
  }
  return Table;
}

inline constexpr A80Table kA80Table = MakeA80Table();
static_assert(SizedByHeader(kA80Table));
static_assert(kA80Table.Pairs[kA80PairCount - 1].X == 98);

}  // namespace board_tables
