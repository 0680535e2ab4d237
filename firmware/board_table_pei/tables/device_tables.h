// Tables of PCI device identifiers: "$A82" (generated from its ranges) and
// "$A83" with a flag per device; and "$A81", five records without a
// terminator. Published unchanged.
#pragma once

#include "board_table_pei/tables/board_table_format.h"

namespace board_tables {

// Builds device identifier tables as compile-time constants, so no code runs at boot to fill them.
// One table is expanded from a list of ranges, and the other two are written out entry by entry.
// Each starts with the shared header, whose size covers the whole record including unused room.
// The static assertions tie counts, sizes and end positions together, so an edit to the data that
// shifts them stops the build.
constexpr UINT16 kBoardDeviceVendor = 0x1002;
constexpr PciIdEntry kPciIdEnd = {0xFFFF, 0xFFFF};

// A run of device identifiers, each value once, rising; First == Last for a
// single one. Repeats of a value stand as runs of their own.
struct DeviceIdRun {
  UINT16 First;
  UINT16 Last;
};

// Run order becomes entry order in the table, and it is not sorted overall. Merging the repeated
// runs or sorting the list would change the published bytes.
inline constexpr DeviceIdRun kA82Runs[] = {
    {0x6602, 0x6602}, {0x6604, 0x6604}, {0x6605, 0x6605}, {0x6707, 0x6707},
    {0x6664, 0x6664}, {0x6665, 0x6665}, {0x6667, 0x6667}, {0x666F, 0x666F},
    {0x95C4, 0x95C4}, {0x9553, 0x9553}, {0x9480, 0x9480}, {0x68B0, 0x68B0},
    {0x68E0, 0x68E0}, {0x68E5, 0x68E5}, {0x6741, 0x6741}, {0x6742, 0x6742},
    {0x6760, 0x6760}, {0x6800, 0x6800}, {0x6801, 0x6801}, {0x6820, 0x6820},
    {0x6821, 0x6821}, {0x6823, 0x6827}, {0x682D, 0x682D}, {0x682E, 0x682E},
    {0x6840, 0x6842}, {0x6921, 0x6921}, {0x1304, 0x1313}, {0x1315, 0x131F},
    {0x9900, 0x990D}, {0x990D, 0x990D},  // a second time
    {0x990E, 0x991F}, {0x9911, 0x9911}, {0x9911, 0x9911}, {0x9911, 0x9911},
    {0x9911, 0x9911}, {0x9911, 0x9911}, {0x9911, 0x9911},  // six more times
    {0x9990, 0x99AF}};

// Counts repeats but not the terminator, which takes index 130. An added or removed identifier
// must be matched here.
constexpr UINTN kA82Entries = 130;
constexpr UINTN kA82Room = 256;

constexpr UINTN CountRuns(const DeviceIdRun* Runs, UINTN RunCount) {
  UINTN Count = 0;
  // Both ends count, hence the added one: 0x9900 to 0x990D gives 13 + 1 = 14.
  for (UINTN i = 0; i < RunCount; ++i) Count += Runs[i].Last - Runs[i].First + 1U;
  return Count;
}
static_assert(CountRuns(kA82Runs, sizeof(kA82Runs) / sizeof(kA82Runs[0])) == kA82Entries);

#pragma pack(push, 1)
struct DeviceIdTable {
  BoardTableHeader Header;
  PciIdEntry Entries[kA82Room];
};
// Five bytes when packed, so entry 1 starts at byte 16 + 5 = 21 of the table and its 16-bit fields
// are unaligned.
struct FlaggedDeviceEntry {
  PciIdEntry Id;
  UINT8 Flag;
};
constexpr UINTN kA83Room = 32;
struct FlaggedDeviceTable {
  BoardTableHeader Header;
  FlaggedDeviceEntry Entries[kA83Room];
};
#pragma pack(pop)
static_assert(sizeof(DeviceIdTable) == 1040 && sizeof(FlaggedDeviceTable) == 176);

constexpr DeviceIdTable MakeA82Table() {
  // Empty braces zero all 256 entries, which leaves the 125 behind the terminator as zeros.
  DeviceIdTable Table = {
      .Header = {Signature("$A82"), sizeof(DeviceIdTable), kSingleTable, kPlainTable},
      .Entries = {},
  };
  UINTN Next = 0;
  for (const DeviceIdRun& Run : kA82Runs) {
    // The counter is wider than the identifiers, so a run ending at 0xFFFF would still finish
    // instead of wrapping to 0.
    for (UINT32 Id = Run.First; Id <= Run.Last; ++Id) {
      Table.Entries[Next++] = {kBoardDeviceVendor, static_cast<UINT16>(Id)};
    }
  }
  // Next has reached 130 here. With a full table this write would fall outside the array, which
  // constant evaluation rejects.
  Table.Entries[Next] = kPciIdEnd;
  return Table;
}
inline constexpr DeviceIdTable kA82Table = MakeA82Table();
static_assert(SizedByHeader(kA82Table));
static_assert(kA82Table.Entries[kA82Entries].DeviceId == 0xFFFF &&
              kA82Table.Entries[kA82Entries - 1].DeviceId == 0x99AF);

constexpr FlaggedDeviceEntry Flagged(UINT16 DeviceId, UINT8 Flag) {
  return {{kBoardDeviceVendor, DeviceId}, Flag};
}
// The terminator carries flag 01.
inline constexpr FlaggedDeviceTable kA83Table = {
    .Header = {Signature("$A83"), sizeof(FlaggedDeviceTable), kSingleTable, kPlainTable},
    .Entries = {Flagged(0x1309, 0),
                Flagged(0x130A, 0),
                Flagged(0x130B, 0),
                Flagged(0x130C, 0),
                Flagged(0x130D, 0),
                Flagged(0x130E, 0),
                Flagged(0x6900, 1),
                Flagged(0x6901, 1),
                Flagged(0x6664, 1),
                Flagged(0x6665, 1),
                Flagged(0x6667, 1),
                Flagged(0x6604, 1),
                Flagged(0x6605, 1),
                {kPciIdEnd, 0x01}},
};
static_assert(SizedByHeader(kA83Table));
// Thirteen devices fill indexes 0 to 12; the zero vendor at 14 shows that nothing follows the
// terminator.
static_assert(kA83Table.Entries[13].Id.VendorId == 0xFFFF && kA83Table.Entries[13].Flag == 1 &&
              kA83Table.Entries[14].Id.VendorId == 0);

// "$A81": no terminator; its end is the first zero entry.
inline constexpr ByteEntryTable<10, 8> kA81Table = {
    .Header = {Signature("$A81"), sizeof(ByteEntryTable<10, 8>), kSingleTable, kPlainTable},
    .Entries = {{0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                {0x03, 0x00, 0x00, 0x80, 0x01, 0x02, 0x00, 0x12, 0x00, 0x00},
                {0x03, 0x00, 0x00, 0x80, 0x01, 0x03, 0x00, 0x12, 0x00, 0x00},
                {0x03, 0x00, 0x00, 0x80, 0x01, 0x22, 0x00, 0x12, 0x00, 0x00},
                {0x03, 0x00, 0x00, 0x80, 0x01, 0x42, 0x00, 0x12, 0x00, 0x00}},
};
// No entry begins with 0xFF, so the count is the full room of 8, not the five records.
static_assert(SizedByHeader(kA81Table) && EntriesInUse(kA81Table.Entries) == 8);
static_assert(kA81Table.Entries[4][3] == 0x80 && kA81Table.Entries[5][0] == 0);

}  // namespace board_tables
