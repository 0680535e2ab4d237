// A board whose engines are reused from boot to boot must run exactly as one
// built new for every world: the same trace, state and report, byte for
// byte, for every example and for random scenarios that reach far corners.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "host/cpu/engine_pool.h"
#include "tests/test_images.h"
#include "tools/boardsim/report/summary.h"
#include "tools/boardsim/scenario/scenario.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim {
namespace {

// Runs each scenario twice, first with engine reuse off and then with it on, and demands the same
// results. Run builds a board from the scenario, boots it and keeps everything observable as four
// strings, which ExpectSameRun compares. The scenarios come from the example files and from a
// seeded random generator. Engine reuse is a switch outside the board, so Run sets it before
// building one and turns it back on at the end.
struct RunRecord {
  std::string report;
  std::string trace;
  std::string state;
  std::string fault;
};

RunRecord Run(const Scenario& scenario, bool reuse) {
  board::cpu::SetEngineReuse(reuse);
  ResolvedScenario resolved =
      Resolve(scenario, [](ScenarioPart, size_t) { return std::string("scenario"); });
  resolved.options.image_dir = TestImages();
  board::Board board(resolved.options);
  PrepareBoard(resolved, board);
  RunRecord record;
  // A fault is a result to compare, not a failure: a random scenario may well end in one, as long
  // as both runs fault with the same text.
  if (auto fault = RunBoots(resolved, board)) record.fault = fault->what();
  std::ostringstream report, trace;
  PrintSummary(report, board);
  board.trace().WriteJsonLines(trace);
  record.report = report.str();
  record.trace = trace.str();
  record.state = board.State().dump();
  board::cpu::SetEngineReuse(true);
  return record;
}

void ExpectSameRun(const Scenario& scenario, const std::string& what) {
  RunRecord fresh = Run(scenario, false);
  RunRecord reused = Run(scenario, true);
  EXPECT_EQ(fresh.fault, reused.fault) << what;
  EXPECT_EQ(fresh.state, reused.state) << what;
  EXPECT_EQ(fresh.report, reused.report) << what;
  // The trace last: on a difference, its first differing line says most.
  if (fresh.trace != reused.trace) {
    std::istringstream a(fresh.trace), b(reused.trace);
    std::string line_a, line_b;
    // The condition does all the work: reading stops at the first pair of lines that differ,
    // leaving that pair in line_a and line_b for the message.
    while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b) {
    }
    ADD_FAILURE() << what << ": traces part at\n  fresh:  " << line_a << "\n  reused: " << line_b;
  }
}

TEST(ReusedBoard, RunsEveryExampleAsAFreshBoard) {
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ExpectSameRun(LoadScenario(entry.path()), entry.path().filename().string());
  }
}

// Scenarios drawn at random from everything a scenario can set.
class RandomScenarios {
 public:
  explicit RandomScenarios(uint32_t seed) : random_(seed) {}

  Scenario Next() {
    Scenario scenario;
    // One scenario in four has no Setup, one in four gets raw bytes, and the other half, values 2
    // and 3, gets up to five field assignments.
    switch (Pick(4)) {
      case 0:
        scenario.no_setup = true;
        break;
      case 1:
        // The length runs from 0 to one byte less than twice the record's size, so empty, short
        // and overlong records all occur.
        scenario.setup_hex = RandomHex(Pick(2 * board::kSetupSize));
        break;
      default:
        for (int i = Pick(6); i > 0; --i) scenario.assignments.push_back(RandomAssignment());
    }
    scenario.boot_mode = Pick(4) == 0 ? "s3" : "normal";
    scenario.boots = 1 + Pick(3);
    scenario.ac_loss = Pick(2) == 0;
    static const char* kEvents[] = {"s3", "s4", "s5", "power-button"};
    for (int i = Pick(4); i > 0; --i) scenario.events.push_back(kEvents[Pick(4)]);
    static const char* kDisplays[] = {"none", "bus1", "bus2", "bus3"};
    scenario.display = kDisplays[Pick(4)];
    // In PCI class codes both are display controllers: 0x030000 is a VGA one, 0x038000 is of the
    // "other" kind.
    scenario.display_class = Pick(2) == 0 ? "0x030000" : "0x038000";
    scenario.bridge = Pick(2) == 0 ? "2.1" : "4.0";
    if (Pick(3) == 0) scenario.pm1_status = fmt::format("{:#x}", Pick(0x10000));
    if (Pick(3) == 0) {
      scenario.sio_registers.push_back(fmt::format("7:{:#x}={:#x}", 0x70 + Pick(8), Pick(256)));
      scenario.sio_registers.push_back(fmt::format("4:{:#x}={:#x}", 0xF0 + Pick(16), Pick(256)));
    }
    if (Pick(3) == 0) scenario.oem_memory = RandomHex(1 + Pick(8));
    // The registers the modules read-modify-write: PM 0xBB, 0x77, 0xF0 and
    // the status byte at 0x286.
    static const int kAcpiOffsets[] = {0x3BB, 0x377, 0x3F0, 0x286};
    for (int i = Pick(3); i > 0; --i) {
      scenario.acpi_registers.push_back(
          fmt::format("{:#x}={:#x}", kAcpiOffsets[Pick(4)], Pick(256)));
    }
    return scenario;
  }

 private:
  // Gives 0 to n - 1, since the distribution includes both ends; n must be at least 1. Every call
  // advances the shared generator, so adding or moving a draw changes all the scenarios after it.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string RandomHex(int bytes) {
    std::string hex;
    // Two digits per byte keep the string aligned: 5 becomes "05".
    for (int i = 0; i < bytes; ++i) hex += fmt::format("{:02x}", Pick(256));
    return hex;
  }

  std::string RandomAssignment() {
    const auto& fields = board::SetupFields();
    const board::SetupField& field = fields[Pick(static_cast<int>(fields.size()))];
    // Small values are where the options mean something.
    int value = Pick(2) == 0 ? Pick(4) : Pick(256);
    return fmt::format("{}={}", field.offset, value);
  }

  std::mt19937 random_;
};

TEST(ReusedBoard, RunsRandomScenariosAsAFreshBoard) {
  // The fixed seed repeats the same scenarios on every run with the same standard library, so a
  // failure can be reproduced.
  RandomScenarios scenarios(20261214);
  for (int i = 0; i < 300; ++i) {
    Scenario scenario = scenarios.Next();
    // The label holds the whole scenario as JSON, enough to see what was run without replaying the
    // draws before it.
    ExpectSameRun(scenario,
                  fmt::format("random scenario {}: {}", i, ScenarioToJson(scenario).dump()));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace boardsim
