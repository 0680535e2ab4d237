// Counters of the paths guest code takes, for a coverage-guided fuzzer that
// reads them as its own: every block an engine runs bumps the counter that
// its edge (the block run before it on that processor, and it) hashes to.
// Images load at the same addresses in every run of a process, so an edge
// hashes alike from run to run.
#pragma once

#include <cstdint>
#include <span>

namespace board::cpu {

// The process's counters (a power of two of them), or none (empty) to stop
// counting. One set for the process: a fuzz target runs one board at a time,
// and nothing else sets them.
void SetGuestPathCounters(std::span<uint8_t> counters);
// Every counter back to zero, for a run that is to count again from none.
void ClearGuestPathCounters();

namespace detail {
extern uint8_t* guest_path_counters;
extern uint64_t guest_path_mask;
}  // namespace detail

// Called from the block hook: one test when nobody counts.
inline void CountGuestPath(uint64_t& previous_block, uint64_t block) {
  if (detail::guest_path_counters == nullptr) return;
  uint64_t here = (block ^ (block >> 15)) * 0x9E3779B97F4A7C15ull >> 40;
  uint8_t& counter = detail::guest_path_counters[(here ^ previous_block) & detail::guest_path_mask];
  // Saturating, so that a loop run 256 times does not read as never run.
  if (counter != 0xFF) ++counter;
  previous_block = here >> 1;
}

}  // namespace board::cpu
