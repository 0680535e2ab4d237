// The format shared by every table of the board set: the 16-byte header,
// the signature as a 32-bit value, and the entry records that the lists are
// made of. Tables are packed byte records; nothing inside them is aligned.
#pragma once

#include "common/uefi/base_types.h"

namespace board_tables {

// The first character is the lowest byte.
constexpr UINT32 Signature(const char (&Text)[5]) {
  return static_cast<UINT32>(static_cast<UINT8>(Text[0])) |
         static_cast<UINT32>(static_cast<UINT8>(Text[1])) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(Text[2])) << 16 |
         static_cast<UINT32>(static_cast<UINT8>(Text[3])) << 24;
}

// Tables that the patch step looks up or changes carry 0x0F, the rest 0x01.
constexpr UINT32 kLookedUpTable = 0x0000000F;
constexpr UINT32 kPlainTable = 0x00000001;
// A signature that occurs once has mask 0; twins carry 0x1 and 0x2.
constexpr UINT32 kSingleTable = 0;
constexpr UINT32 kFirstVariant = 0x1;
constexpr UINT32 kSecondVariant = 0x2;

constexpr UINT8 kEndOfList = 0xFF;

#pragma pack(push, 1)

struct BoardTableHeader {
  UINT32 Signature;
  UINT32 Size;  // header included
  UINT32 VariantMask;
  UINT32 TableAttributes;
};
static_assert(sizeof(BoardTableHeader) == 16);

// A list of fixed-width entries of raw bytes, with room for Room of them.
template <UINTN Width, UINTN Room>
struct ByteEntryTable {
  BoardTableHeader Header;
  UINT8 Entries[Room][Width];
};

// A record of body bytes with no list structure.
template <UINTN BodySize>
struct ByteRecordTable {
  BoardTableHeader Header;
  UINT8 Body[BodySize];
};

// Key and value, both u16; the first byte is the key's low byte.
struct KeyValueEntry {
  UINT16 Key;
  UINT16 Value;
};

template <UINTN Room>
struct KeyValueTable {
  BoardTableHeader Header;
  KeyValueEntry Entries[Room];
};

// A PCI vendor and device identifier pair.
struct PciIdEntry {
  UINT16 VendorId;
  UINT16 DeviceId;
};

#pragma pack(pop)

constexpr bool IsTerminator(const UINT8* Entry) {
  return Entry[0] == kEndOfList;
}
template <UINTN Width>
constexpr bool IsTerminator(const UINT8 (&Entry)[Width]) {
  return Entry[0] == kEndOfList;
}
constexpr bool IsTerminator(const KeyValueEntry& Entry) {
  return (Entry.Key & 0xFF) == kEndOfList;
}

// The entries before the terminator; Room when there is none.
template <typename Entry, UINTN Room>
constexpr UINTN EntriesInUse(const Entry (&Entries)[Room]) {
  for (UINTN i = 0; i < Room; ++i) {
    if (IsTerminator(Entries[i])) return i;
  }
  return Room;
}

// Checks a list: exactly InUse entries, then a terminator, then zeros.
template <UINTN Width, UINTN Room>
constexpr bool ListHolds(const UINT8 (&Entries)[Room][Width], UINTN InUse) {
  if (EntriesInUse(Entries) != InUse || InUse >= Room) return false;
  for (UINTN i = InUse + 1; i < Room; ++i) {
    for (UINTN b = 0; b < Width; ++b) {
      if (Entries[i][b] != 0) return false;
    }
  }
  return true;
}

template <UINTN Room>
constexpr bool ListHolds(const KeyValueEntry (&Entries)[Room], UINTN InUse) {
  if (EntriesInUse(Entries) != InUse || InUse >= Room) return false;
  for (UINTN i = InUse + 1; i < Room; ++i) {
    if (Entries[i].Key != 0 || Entries[i].Value != 0) return false;
  }
  return true;
}

// The header a table carries matches the room its record takes.
template <typename Table>
constexpr bool SizedByHeader(const Table& T) {
  return T.Header.Size == sizeof(Table);
}

}  // namespace board_tables
