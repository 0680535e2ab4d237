// The boot target: every input is a whole scenario (scenario_bytes.h), run
// on the shipped images with the fault sweep's oracles.
#include <cstdint>
#include <span>

#include "fuzz/fault_choices.h"
#include "fuzz/fuzz_run.h"
#include "fuzz/guest_path_feedback.h"
#include "fuzz/scenario_bytes.h"
#include "host/board/heap_for_many_boots.h"
#include "image_options.h"

namespace {

const std::string& ImageDir() {
  static const std::string dir = boardsim::DefaultImageDir();
  return dir;
}

const std::vector<boardsim::fuzz::FaultChoice>& Faults() {
  static const std::vector<boardsim::fuzz::FaultChoice> faults =
      boardsim::fuzz::CalledServices(ImageDir());
  return faults;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  board::KeepFreedMemoryForNextBoot();
  Faults();
  boardsim::fuzz::FeedGuestPathsToFuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  boardsim::Scenario scenario = boardsim::fuzz::DecodeScenario(input, Faults());
  boardsim::RunFindings run = boardsim::fuzz::RunForFindings(scenario, ImageDir());
  if (!run.findings.empty()) boardsim::fuzz::ReportFinding(scenario, run, "boot", input);
  return 0;
}
