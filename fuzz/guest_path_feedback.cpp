#include "fuzz/guest_path_feedback.h"

#include <cstdint>
#include <span>

#include "host/cpu/guest_paths.h"

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* pcs_begin, const uintptr_t* pcs_end);
}

namespace boardsim::fuzz {

void FeedGuestPathsToFuzzer(size_t counters) {
  // libFuzzer keeps both arrays to the end of the process.
  auto* counter_array = new uint8_t[counters]{};
  // libFuzzer counts "cov" by these (one pair, a PC and flags, per counter);
  // they name no host code, so each is given a number of its own outside it.
  auto* pc_table = new uintptr_t[2 * counters]{};
  for (size_t i = 0; i < counters; ++i) pc_table[2 * i] = 0x7e0000000000ull + i;
  board::cpu::SetGuestPathCounters(std::span<uint8_t>(counter_array, counters));
  __sanitizer_cov_8bit_counters_init(counter_array, counter_array + counters);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * counters);
}

}  // namespace boardsim::fuzz
