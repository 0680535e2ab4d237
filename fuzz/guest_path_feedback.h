// The guest's paths as libFuzzer's extra coverage: the board's path counters
// registered as an inline 8-bit counter array, so that inputs that take the
// firmware down new paths are kept as well as those new to the host code.
#pragma once

namespace boardsim::fuzz {

// Call once, from LLVMFuzzerInitialize.
void FeedGuestPathsToFuzzer();

}  // namespace boardsim::fuzz
