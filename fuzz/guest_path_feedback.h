// The guest's paths as libFuzzer's extra coverage: the board's path counters
// registered as an inline 8-bit counter array, so that inputs that take the
// firmware down new paths are kept as well as those new to the host code.
#pragma once

#include <cstddef>

namespace boardsim::fuzz {

// Call once, from LLVMFuzzerInitialize, with a power of two of counters:
// libFuzzer reads and clears all of them after every run, so a target whose
// firmware has few edges runs faster with fewer.
void FeedGuestPathsToFuzzer(size_t counters);

}  // namespace boardsim::fuzz
