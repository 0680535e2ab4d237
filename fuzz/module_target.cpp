// A module target: one module (FUZZ_MODULE) alone on the board, handed by the
// input what the rest of the platform would hand it: the "Setup" record, the
// hardware's values, the boot mode, the operating system's SMIs in any
// order and failed calls of the services it uses (scenario_bytes.h), with
// the fault sweep's oracles. Without the other modules, each run costs a
// fraction of a whole boot.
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

// The module's own calls only: a fault of another module's never comes.
const std::vector<boardsim::fuzz::FaultChoice>& Faults() {
  static const std::vector<boardsim::fuzz::FaultChoice> faults = [] {
    std::vector<boardsim::fuzz::FaultChoice> all = boardsim::fuzz::CalledServices(ImageDir());
    std::erase_if(all, [](const auto& choice) { return choice.image != FUZZ_MODULE; });
    return all;
  }();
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
  scenario.modules = {FUZZ_MODULE};
  boardsim::RunFindings run = boardsim::fuzz::RunForFindings(scenario, ImageDir());
  if (!run.findings.empty()) boardsim::fuzz::ReportFinding(scenario, run, FUZZ_MODULE, input);
  return 0;
}
