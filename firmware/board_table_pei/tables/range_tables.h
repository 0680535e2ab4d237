// "$A20" (two variants, two lists of range descriptors each) and "$A21" (an
// empty list). The patch step looks both up but changes neither.
#pragma once

#include "board_table_pei/tables/board_table_format.h"
#include "common/uefi/offset_check.h"

namespace board_tables {

// Bit 31 of the flag word marks the last descriptor in use of its list.
constexpr UINT32 kLastDescriptor = 0x80000000;
// Shared by both lists, so changing it moves Narrow as well: 20 + 8 * 31 = 268, and 268 + 8 * 16 =
// 396.
constexpr UINTN kDescriptorRoom = 8;

#pragma pack(push, 1)
// Both descriptor kinds start with this head, which lets one template check either list. Packed,
// it takes nine bytes and puts First at the odd offset 5.
struct RangeDescriptorHead {
  UINT32 Flags;
  UINT8 Type;
  // First may equal Last, as in the entry 8 to 8, but may not exceed it.
  UINT16 First;
  UINT16 Last;
};
struct WideRangeDescriptor {
  RangeDescriptorHead Head;
  UINT8 Data[22];
};
struct NarrowRangeDescriptor {
  RangeDescriptorHead Head;
  UINT8 Data[7];
};
// Both lists always occupy their full eight slots, so Narrow starts at a fixed offset however many
// wide descriptors are in use. The end of each list is found by its flag, not by a count.
struct RangeTable {
  BoardTableHeader Header;
  UINT32 Reserved16;
  WideRangeDescriptor Wide[kDescriptorRoom];
  NarrowRangeDescriptor Narrow[kDescriptorRoom];
};
#pragma pack(pop)

static_assert(sizeof(RangeDescriptorHead) == 9);
static_assert(sizeof(WideRangeDescriptor) == 31 && sizeof(NarrowRangeDescriptor) == 16);
static_assert(offsetof(RangeTable, Wide) == 20 && offsetof(RangeTable, Narrow) == 268);
static_assert(sizeof(RangeTable) == 396);

// Every wide descriptor of the set has the same bytes 4 to 6 and ends in
// the same fourteen bytes; the rest varies.
constexpr WideRangeDescriptor WideDescriptor(RangeDescriptorHead Head, UINT8 Data0, UINT8 Data1,
                                             UINT8 Data2, UINT8 Data3, UINT8 Data7) {
  // The parameters fill Data[0] to Data[3] and Data[7]. The constant tail is Data[8] to Data[21]:
  // eight zeros, then 01 00 03 00 01 00.
  return {Head, {Data0, Data1, Data2, Data3, 0x00, 0x03, 0x00, Data7, 0,    0,    0,
                 0,     0,     0,     0,     0,    0x01, 0x00, 0x03,  0x00, 0x01, 0x00}};
}

// Seven descriptors are in use in each list, and the eighth slot is zero-filled. When one is
// appended, kLastDescriptor has to move to it, or a reader stops before the new entry. Ranges may
// overlap or repeat: the narrow list holds 24 to 31 twice, with different data.
inline constexpr RangeTable kA20FirstVariant = {
    .Header = {Signature("$A20"), sizeof(RangeTable), kFirstVariant, kLookedUpTable},
    .Reserved16 = 0,
    .Wide = {WideDescriptor({0, 1, 16, 31}, 0x01, 0x04, 0x02, 0x01, 0x05),
             WideDescriptor({0, 0, 24, 31}, 0x00, 0x04, 0x02, 0x02, 0x05),
             WideDescriptor({0, 1, 8, 8}, 0x01, 0x04, 0x03, 0x01, 0x07),
             WideDescriptor({0, 1, 9, 9}, 0x01, 0x04, 0x03, 0x02, 0x03),
             WideDescriptor({0, 1, 10, 10}, 0x01, 0x04, 0x03, 0x03, 0x04),
             WideDescriptor({0, 1, 11, 11}, 0x01, 0x04, 0x03, 0x04, 0x09),
             WideDescriptor({kLastDescriptor, 0, 12, 15}, 0x01, 0x04, 0x03, 0x05, 0x09)},
    .Narrow = {{{0, 2, 4, 7}, {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
               {{0, 2, 32, 35}, {0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 36, 39}, {0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 12, 15}, {0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 24, 31}, {0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 24, 31}, {0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}},
               {{kLastDescriptor, 0, 16, 23}, {0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00}}},
};

// This variant has only six wide descriptors, so two wide slots stay zero, while its narrow list
// again has seven.
inline constexpr RangeTable kA20SecondVariant = {
    .Header = {Signature("$A20"), sizeof(RangeTable), kSecondVariant, kLookedUpTable},
    .Reserved16 = 0,
    .Wide = {WideDescriptor({0, 1, 8, 23}, 0x01, 0x04, 0x02, 0x00, 0x05),
             WideDescriptor({0, 0, 16, 19}, 0x00, 0x04, 0x03, 0x00, 0x05),
             WideDescriptor({0, 1, 4, 4}, 0x01, 0x04, 0x04, 0x00, 0x07),
             WideDescriptor({0, 1, 5, 5}, 0x01, 0x04, 0x05, 0x00, 0x03),
             WideDescriptor({0, 1, 6, 6}, 0x01, 0x04, 0x06, 0x00, 0x04),
             WideDescriptor({kLastDescriptor, 1, 7, 7}, 0x01, 0x04, 0x07, 0x00, 0x09)},
    .Narrow = {{{0, 2, 24, 27}, {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
               {{0, 2, 28, 31}, {0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 32, 35}, {0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 20, 23}, {0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 8, 15}, {0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}},
               {{0, 0, 16, 23}, {0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}},
               {{kLastDescriptor, 0, 16, 23}, {0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00}}},
};

// Each list: descriptors with first <= last up to the one marked last,
// zeros behind it.
template <typename Descriptor>
constexpr bool DescriptorListHolds(const Descriptor (&List)[kDescriptorRoom], UINTN InUse) {
  // Walks all slots rather than stopping at the marked one, so that stray contents behind the end
  // are caught too.
  for (UINTN i = 0; i < kDescriptorRoom; ++i) {
    const RangeDescriptorHead& Head = List[i].Head;
    if (i < InUse) {
      if (Head.First > Head.Last) return false;
      // The flag must be set on the descriptor at InUse - 1 and on no earlier one. With InUse = 6,
      // index 5 must carry it, and a flag at index 2 fails just as a missing one at index 5 does.
      if (((Head.Flags & kLastDescriptor) != 0) != (i + 1 == InUse)) return false;
    } else if (Head.Flags != 0 || Head.Type != 0 || Head.First != 0 || Head.Last != 0) {
      // A slot at or beyond InUse fails as soon as one of its four head fields is nonzero, which
      // also excludes a second end flag there.
      return false;
    }
  }
  return true;
}
// The counts are written out by hand and must follow a change to the lists; a forgotten one fails
// the build.
static_assert(SizedByHeader(kA20FirstVariant) && DescriptorListHolds(kA20FirstVariant.Wide, 7) &&
              DescriptorListHolds(kA20FirstVariant.Narrow, 7));
static_assert(SizedByHeader(kA20SecondVariant) && DescriptorListHolds(kA20SecondVariant.Wide, 6) &&
              DescriptorListHolds(kA20SecondVariant.Narrow, 7));

// "$A21": an empty list, only its terminator.
inline constexpr ByteRecordTable<112> kA21Table = {
    .Header = {Signature("$A21"), sizeof(ByteRecordTable<112>), kSingleTable, kLookedUpTable},
    .Body = {kEndOfList},
};
// Only the size needs checking: 16 header bytes and 112 body bytes. The body starts with the
// terminator and is zero behind it.
static_assert(SizedByHeader(kA21Table));

}  // namespace board_tables
