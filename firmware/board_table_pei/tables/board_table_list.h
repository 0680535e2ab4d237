// The board table set as the platform-table service receives it: 31 table
// pointers in their fixed order and a null pointer.
#pragma once

#include "common/uefi/base_types.h"

namespace board_tables {

constexpr UINTN kBoardTableCount = 31;

}  // namespace board_tables

extern "C" const VOID* const BoardTableList[board_tables::kBoardTableCount + 1];
