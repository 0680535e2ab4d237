// The patch step: when the platform-table service is up, rewrite fields of
// its working copies of the main table, "$A80", "$A12" and "$A17" from the
// board options, rule by rule in a fixed order.

#include "board_table_pei/board_table_records.h"
#include "board_table_pei/tables/main_table.h"
#include "board_table_pei/tables/patched_tables.h"
#include "common/board_guids.h"

using namespace board_tables;

namespace {

// OptionBits: bits 0-9 are the options' to set; the rest is kept.
constexpr UINT32 kOptionBitsKept = 0xFFFFFC00;
constexpr UINT32 kModeOneBit = 0x8;
constexpr UINT32 kModeTwoBit = 0x10;
constexpr UINT32 kModeThreeDefaultBit = 0x1;
constexpr UINT32 kModeThreeExtraBit = 0x1000;
constexpr UINT32 kModeThreeExtraTwoBit = 0x4000;
constexpr UINT32 kOptionTwoBit = 0x100;
constexpr UINT32 kOptionFourBit = 0x200;

constexpr UINT8 kMode1 = 1;
constexpr UINT8 kMode2 = 2;
constexpr UINT8 kMode3 = 3;
constexpr UINT8 kModeThreeExtraTwo = 2;
constexpr UINT8 kOptionTwoOn = 2;
constexpr UINT8 kOptionFourOn = 1;

constexpr UINT8 kA80FlagBit = 0x01;
constexpr UINT8 kA12FirstKey = 0x12;
constexpr UINT8 kA12SecondKey = 0x0C;
constexpr UINT8 kDisplayOptionsOn = 0x0B;
constexpr UINT8 kDisplayOptionsExtra = 0x04;
constexpr UINT8 kOptionFlagsAlways = 0x04;
constexpr UINT8 kA17Rewritten = 0xFF;

constexpr UINT8 kKeyedListEnd = 0x00;
constexpr UINTN kKeyedWalkLimit = 100;

// The entries a working copy has room for, by its own size field.
template <typename Entry>
UINTN RoomOf(const BoardTableHeader* Header) {
  if (Header->Size < sizeof(BoardTableHeader)) return 0;
  return (Header->Size - sizeof(BoardTableHeader)) / sizeof(Entry);
}

// Every non-zero byte 1 and byte 3 of the entries before the terminator
// becomes 0xFF. An identifier of 0 does not end the walk; the table's own
// room does, so a copy without a terminator is never overrun.
VOID RewriteA17(A17Table* Table) {
  UINTN Room = RoomOf<A17Entry>(&Table->Header);
  for (UINTN i = 0; i < Room && Table->Entries[i].Id != kEndOfList; ++i) {
    UINT8* Settings = Table->Entries[i].Settings;
    if (Settings[0] != 0) Settings[0] = kA17Rewritten;  // byte 1
    if (Settings[2] != 0) Settings[2] = kA17Rewritten;  // byte 3
  }
}

UINT32 OptionBitsFrom(const BoardOptionBlock& Block) {
  UINT32 Bits = 0;
  if (Block.b[0] == kMode1) Bits |= kModeOneBit;
  if (Block.b[0] == kMode2) Bits |= kModeTwoBit;
  if (Block.b[0] == kMode3) {
    Bits |= Block.b[1] == 0 ? kModeThreeDefaultBit : 2U * Block.b[1];
    if (Block.b[14] != 0) Bits |= kModeThreeExtraBit;
    if (Block.b[14] == kModeThreeExtraTwo) Bits |= kModeThreeExtraTwoBit;
  }
  return Bits;
}

}  // namespace

extern "C" {

__attribute__((noinline)) VOID SetKeyedEntryBits(VOID* Table, UINT8 Key, UINT8 Value) {
  auto* Keyed = static_cast<KeyedTable*>(Table);
  UINTN Room = RoomOf<KeyedEntry>(&Keyed->Header);
  UINTN Limit = Room < kKeyedWalkLimit ? Room : kKeyedWalkLimit;
  for (UINTN i = 0; i < Limit; ++i) {
    KeyedEntry& Entry = Keyed->Entries[i];
    if (Entry.Key == kEndOfList || Entry.Key == kKeyedListEnd) return;
    if (Entry.Key == Key) {
      Entry.Value = static_cast<UINT8>((Entry.Value & ~0x03U) | (Value & 0x03U));
      return;
    }
  }
}

EFI_STATUS PatchBoardTables(const EFI_PEI_SERVICES** PeiServices) {
  VOID* Interface = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &PlatformTableServicePpiGuid, 0, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto* Service = static_cast<PlatformTableService*>(Interface);
  auto* Main = static_cast<BoardMainTable*>(Service->WorkingMainTable);
  auto* A80 = static_cast<A80Table*>(Service->FindTable(Service, Signature("$A80")));
  auto* A17 = static_cast<A17Table*>(Service->FindTable(Service, Signature("$A17")));
  Service->FindTable(Service, Signature("$A20"));
  VOID* A12 = Service->FindTable(Service, Signature("$A12"));
  Service->FindTable(Service, Signature("$A21"));

  BoardOptionBlock Block;
  ReadBoardOptions(PeiServices, &Block);
  const UINT8* b = Block.b;

  // Rules 1 to 7, 9 and 10 on OptionBits; 13 to 19 on the bytes behind it.
  // A service without a main table gets the other rules only.
  if (Main != nullptr) {
    UINT32 Bits = (Main->OptionBits & kOptionBitsKept) | OptionBitsFrom(Block);
    if (b[2] == kOptionTwoOn) Bits |= kOptionTwoBit;
    if (b[4] == kOptionFourOn) Bits |= kOptionFourBit;
    Main->OptionBits = Bits;
  }
  if (A80 != nullptr && b[15] != 0) A80->Flags |= kA80FlagBit;
  if (A12 != nullptr) {
    SetKeyedEntryBits(A12, kA12FirstKey, b[3] == 0 ? 1 : 0);
    SetKeyedEntryBits(A12, kA12SecondKey, b[5] == 0 ? 1 : 0);
  }
  if (Main != nullptr) {
    UINT8 Display = b[6] != 0 ? kDisplayOptionsOn : 0;
    if (b[7] == 0) Display |= kDisplayOptionsExtra;
    Main->DisplayOptions = Display;
    Main->OptionByte8 = b[8];
    Main->OptionByte12 = b[12];
    Main->OptionEnable = b[10] == 0 ? 1 : 0;
    Main->OptionByte11 = b[11];
    Main->OptionFlags |= kOptionFlagsAlways;
    Main->OptionCountPlusOne = static_cast<UINT8>(b[13] + 1);
  }
  if (A17 != nullptr && b[8] != 0 && b[9] == 0) RewriteA17(A17);
  return EFI_SUCCESS;
}
}
