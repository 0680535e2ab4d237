// A module target: one module (FUZZ_MODULE) alone on the board, handed by the
// input what the rest of the platform would hand it: the "Setup" record, the
// hardware's values, the boot mode, the operating system's SMIs in any
// order and failed calls of the services it uses (scenario_bytes.h), with
// the fault sweep's oracles. Without the other modules, each run costs a
// fraction of a whole boot.
#include <cstddef>
#include <cstdint>

#include "fuzz/guest_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  boardsim::fuzz::StartGuestTarget(FUZZ_MODULE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boardsim::fuzz::RunGuestInput({data, size});
  return 0;
}
