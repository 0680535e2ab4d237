// The early component that uses the OEM hook PPI: it builds its records in
// PEI memory in their 32-bit layout, locates the PPI and calls the three
// hooks. The board plays this caller in every PEI phase.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/board/pei_world.h"

namespace board {

namespace guids {
inline const core::Guid kOemHookPpi = core::Guid::Parse("39C00142-4BC5-41D7-8B62-A2F5592D8A91");
}  // namespace guids

// Whole records: the memory target holds the clock at +48 and nine timing
// bytes at +52..+60; the switch target its switch byte at +41.
constexpr size_t kOemMemoryTargetSize = 64;
constexpr size_t kOemSwitchTargetSize = 48;

struct OemRecords {
  std::vector<uint8_t> memory_target = std::vector<uint8_t>(kOemMemoryTargetSize, 0);
  std::vector<uint8_t> switch_target = std::vector<uint8_t>(kOemSwitchTargetSize, 0);
};

struct OemHookCall {
  OemRecords before;
  OemRecords after;
  std::vector<uint64_t> statuses;  // of ApplyClockChoice, ApplyTimingChoice, ApplyFlagChoice
};

// Where the caller's records and contexts lie in PEI memory.
struct OemCallerRecords {
  uint64_t clock_argument = 0;  // cell holding the clock context's address
  uint64_t switch_context = 0;
  uint64_t memory_target = 0;
  uint64_t switch_target = 0;
};

OemCallerRecords BuildOemCallerRecords(PeiWorld& world, const OemRecords& initial);
OemRecords ReadOemRecords(PeiWorld& world, const OemCallerRecords& records);

// Calls the three hooks once each, in order, before_each_call just before
// each; nullopt when the PPI is absent.
std::optional<OemHookCall> CallOemHooks(PeiWorld& world, const OemRecords& initial,
                                        const std::function<void()>& before_each_call = {});

}  // namespace board
