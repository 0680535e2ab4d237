// A board whose worlds are rewound from run to run must run every scenario
// as a board built afresh runs it: the same accesses, named by the same
// instructions, the same findings and ends, the same state afterwards; and
// one that keeps no accesses, as a fuzz target's, the same findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "fuzz/fault_choices.h"
#include "fuzz/scenario_bytes.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/faults/run_findings.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim::fuzz {
namespace {

struct Outcome {
  std::vector<std::string> accesses;
  RunFindings run;
  std::string state;
};

Outcome RunOn(const ResolvedScenario& scenario, board::Board& board) {
  PrepareBoard(scenario, board);
  Outcome outcome;
  outcome.run = RunWithFindings(
      scenario, board,
      [&](const board::trace::Event& event) {
        outcome.accesses.push_back(board::trace::ToJson(event));
      },
      false);
  outcome.state = board.State().dump();
  return outcome;
}

// The boot seeds, and each again with bytes changed by a fixed generator:
// odd records, failed calls and hangs come with them.
std::vector<std::vector<uint8_t>> Inputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SEEDS_DIR "/boot")) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::mt19937 random(22);
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> seed{std::istreambuf_iterator<char>(in), {}};
    inputs.push_back(seed);
    for (int variant = 0; variant < 2; ++variant) {
      std::vector<uint8_t> changed = seed;
      changed.resize(seed.size() + 24, 0);
      for (int flip = 0; flip < 6; ++flip) {
        changed[random() % changed.size()] = static_cast<uint8_t>(random());
      }
      inputs.push_back(std::move(changed));
    }
  }
  return inputs;
}

class RewoundRun : public testing::TestWithParam<std::string> {};

TEST_P(RewoundRun, RunsEveryInputAsAFreshBoardDoes) {
  const std::string module = GetParam() == "boot" ? "" : GetParam();
  std::vector<FaultChoice> faults = CalledServices(DefaultImageDir());
  if (!module.empty()) {
    std::erase_if(faults, [&](const FaultChoice& choice) { return choice.image != module; });
  }
  std::unique_ptr<board::Board> reused;
  std::unique_ptr<board::Board> unrecorded;
  const std::vector<std::vector<uint8_t>> inputs = Inputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    Scenario scenario = DecodeScenario(inputs[i], faults);
    if (!module.empty()) scenario.modules = {module};
    ResolvedScenario resolved =
        Resolve(scenario, [](ScenarioPart, size_t) { return std::string("test"); });
    resolved.options.image_dir = DefaultImageDir();
    resolved.options.keep_history = false;
    board::Board fresh(resolved.options);
    const Outcome expected = RunOn(resolved, fresh);
    resolved.options.rewind_worlds = true;
    if (!reused) reused = std::make_unique<board::Board>(resolved.options);
    reused->StartOver(resolved.options);
    const Outcome rewound = RunOn(resolved, *reused);
    // As a fuzz target runs it: the accesses and calls not kept at all.
    resolved.options.trace_accesses = false;
    resolved.options.trace_calls = false;
    if (!unrecorded) unrecorded = std::make_unique<board::Board>(resolved.options);
    unrecorded->StartOver(resolved.options);
    const Outcome judged = RunOn(resolved, *unrecorded);
    SCOPED_TRACE(testing::Message() << "input " << i);
    ASSERT_EQ(rewound.run.ended, expected.run.ended);
    ASSERT_EQ(rewound.run.findings, expected.run.findings);
    ASSERT_EQ(rewound.accesses, expected.accesses);
    ASSERT_EQ(rewound.state, expected.state);
    ASSERT_EQ(judged.run.ended, expected.run.ended);
    ASSERT_EQ(judged.run.findings, expected.run.findings);
    ASSERT_TRUE(judged.accesses.empty());
    ASSERT_EQ(judged.state, expected.state);
  }
}

INSTANTIATE_TEST_SUITE_P(, RewoundRun,
                         testing::Values("boot", "WatchdogPei", "BoardTablePei", "OemHookPei",
                                         "WatchdogDxe", "ThermalLimitDxe", "DisplayDetectDxe",
                                         "SioPowerPolicyDxe", "SleepHandlerSmm"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace boardsim::fuzz
