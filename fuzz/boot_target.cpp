// The boot target: every input is a whole scenario (scenario_bytes.h), run
// on the shipped images with the fault sweep's oracles.
#include <cstddef>
#include <cstdint>

#include "fuzz/guest_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  boardsim::fuzz::StartGuestTarget("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boardsim::fuzz::RunGuestInput({data, size});
  return 0;
}
