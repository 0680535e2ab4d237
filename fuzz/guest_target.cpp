#include "fuzz/guest_target.h"

#include <vector>

#include "fuzz/fault_choices.h"
#include "fuzz/fuzz_run.h"
#include "fuzz/guest_path_feedback.h"
#include "fuzz/scenario_bytes.h"
#include "host/board/heap_for_many_boots.h"
#include "tools/boardsim/cli/image_options.h"

namespace boardsim::fuzz {
namespace {

struct GuestTarget {
  std::string image_dir;
  std::string module;
  std::vector<FaultChoice> faults;
};

GuestTarget& Target() {
  static GuestTarget target;
  return target;
}

}  // namespace

void StartGuestTarget(const std::string& module) {
  board::KeepFreedMemoryForNextBoot();
  GuestTarget& target = Target();
  target.image_dir = DefaultImageDir();
  target.module = module;
  target.faults = CalledServices(target.image_dir);
  // A fault of another module's call never comes when the module is alone.
  if (!module.empty()) {
    std::erase_if(target.faults, [&](const FaultChoice& choice) { return choice.image != module; });
  }
  // A whole boot reaches about 700 edges, one module at most about 200: each
  // shares a counter with another but rarely among these.
  FeedGuestPathsToFuzzer(module.empty() ? 1 << 16 : 1 << 14);
}

void RunGuestInput(std::span<const uint8_t> input) {
  const GuestTarget& target = Target();
  Scenario scenario = DecodeScenario(input, target.faults);
  if (!target.module.empty()) scenario.modules = {target.module};
  const RunFindings run = RunForFindings(scenario, target.image_dir);
  if (!run.findings.empty()) {
    ReportFinding(scenario, run, target.module.empty() ? "boot" : target.module, input,
                  target.image_dir);
  }
}

}  // namespace boardsim::fuzz
