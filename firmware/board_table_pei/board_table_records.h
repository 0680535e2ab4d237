// The records BoardTablePei shares with the platform-table service and with
// its option hooks, laid out as 32-bit PEI code sees them.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/offset_check.h"
#include "common/uefi/pei_services.h"

// The interface of the published PPI. The two constants are the service's
// to interpret.
struct BoardTableSetDescriptor {
  UINT32 Revision;  // kBoardTableSetRevision
  UINT16 Marker;    // kBoardTableSetMarker
  UINT8 Reserved[2];
  const VOID* const* TableList;
};
constexpr UINT32 kBoardTableSetRevision = 0x00001001;
constexpr UINT16 kBoardTableSetMarker = 0xFFFF;

// The service's interface; only the two members this module uses are named.
struct PlatformTableService;
// Returns the writable working copy of the table with that signature, or
// null.
using PLATFORM_FIND_TABLE = VOID* (*)(PlatformTableService* This, UINT32 Signature);
constexpr UINTN kFindTableOffset = 0x13C;
struct PlatformTableService {
  UINT32 Reserved0;
  VOID* WorkingMainTable;
  UINT8 Reserved8[kFindTableOffset - 8];
  PLATFORM_FIND_TABLE FindTable;
};

// "Setup" bytes 226 to 241, b[0] to b[15].
constexpr UINTN kBoardOptionCount = 16;
struct BoardOptionBlock {
  UINT8 b[kBoardOptionCount];
};

// A hook may change any option before the patch rules read the block.
using BOARD_OPTION_HOOK = VOID (*)(const EFI_PEI_SERVICES** PeiServices, BoardOptionBlock* Block,
                                   const UINT8* SetupCopy, UINTN Flag);

static_assert(sizeof(VOID*) == 4, "the records are laid out for 32-bit PEI code");
static_assert(offsetof(BoardTableSetDescriptor, Marker) == 4);
static_assert(offsetof(BoardTableSetDescriptor, TableList) == 8);
static_assert(sizeof(BoardTableSetDescriptor) == 12);
static_assert(offsetof(PlatformTableService, WorkingMainTable) == 4);
static_assert(offsetof(PlatformTableService, FindTable) == 0x13C);
static_assert(sizeof(BoardOptionBlock) == 16);

extern "C" {
EFI_STATUS PatchBoardTables(const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS ReadBoardOptions(const EFI_PEI_SERVICES** PeiServices, BoardOptionBlock* Block);
VOID RunBoardOptionHooks(const EFI_PEI_SERVICES** PeiServices, BoardOptionBlock* Block,
                         const UINT8* SetupCopy, UINTN Flag);
VOID SetKeyedEntryBits(VOID* Table, UINT8 Key, UINT8 Value);
}
