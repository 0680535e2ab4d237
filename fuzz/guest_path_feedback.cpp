#include "fuzz/guest_path_feedback.h"

#include <array>
#include <cstdint>

#include "host/cpu/guest_paths.h"

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* pcs_begin, const uintptr_t* pcs_end);
}

namespace boardsim::fuzz {
namespace {

// Enough that the shipped images' few thousand edges rarely share one.
constexpr size_t kCounters = 1 << 16;

alignas(4096) std::array<uint8_t, kCounters> counters{};
// libFuzzer counts "cov" by these (one pair, a PC and flags, per counter);
// they name no host code, so each is given a number of its own outside it.
std::array<uintptr_t, 2 * kCounters> pc_table{};

}  // namespace

void FeedGuestPathsToFuzzer() {
  for (size_t i = 0; i < kCounters; ++i) pc_table[2 * i] = 0x7e0000000000ull + i;
  __sanitizer_cov_8bit_counters_init(counters.data(), counters.data() + counters.size());
  __sanitizer_cov_pcs_init(pc_table.data(), pc_table.data() + pc_table.size());
  board::cpu::SetGuestPathCounters(counters);
}

}  // namespace boardsim::fuzz
