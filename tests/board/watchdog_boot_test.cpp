// The watchdog through whole boots with WatchdogPei and WatchdogDxe: the
// exact Super I/O accesses at each point where a module takes it over, the
// timeline the chip reports, the S3-resume stop with its POST-code pause, and
// what the PEI module leaves when its services or its "Setup" fall short.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "board_bench.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kPei[] = "WatchdogPei";
constexpr char kDxe[] = "WatchdogDxe";
constexpr size_t kEnable = 345;
constexpr size_t kPeiCount = 346;
constexpr size_t kEndOfPeiCount = 347;
constexpr size_t kDxeCount = 348;
constexpr uint8_t kPeiCountValue = 0x10;
constexpr uint8_t kEndOfPeiCountValue = 0x20;
constexpr uint8_t kDxeCountValue = 0x30;

constexpr uint64_t kIa32OutOfResources = 0x80000009;
constexpr uint64_t kIa32NotFound = 0x8000000E;

constexpr char kEndOfPeiInstall[] = "install EndOfPeiPhasePpi";

std::vector<uint8_t> SetupWithCounts(uint8_t enable, size_t size = kSetupSize) {
  std::vector<uint8_t> record = SetupWith({{kEnable, enable},
                                           {kPeiCount, kPeiCountValue},
                                           {kEndOfPeiCount, kEndOfPeiCountValue},
                                           {kDxeCount, kDxeCountValue}},
                                          std::max(size, kSetupSize));
  record.resize(size);
  return record;
}

BoardOptions BothModules() {
  return {.image_dir = ImageDir(), .modules = {kPei, kDxe}};
}

// WatchdogPei's accesses from its entry and from its end-of-PEI notification,
// told apart by the board's installation of the end-of-PEI PPI; and the
// services the notification called.
struct PeiRun {
  std::vector<Access> entry;
  std::vector<Access> end_of_pei;
  std::vector<std::string> end_of_pei_calls;
};

PeiRun SplitAtEndOfPei(const trace::Trace& trace) {
  PeiRun run;
  bool ended = false;
  for (const trace::Event& event : trace.events()) {
    if (event.kind == trace::Kind::kCall && event.name == kEndOfPeiInstall) ended = true;
    if (event.image != kPei) continue;
    if (event.is_access()) {
      (ended ? run.end_of_pei : run.entry).push_back(AccessOf(event));
    } else if (ended && event.kind == trace::Kind::kCall) {
      run.end_of_pei_calls.push_back(event.name);
    }
  }
  return run;
}

std::vector<std::string> Timeline(const Board& board) {
  std::vector<std::string> points;
  for (const WatchdogStep& step : board.watchdog_timeline()) {
    points.push_back(fmt::format(
        "{} {} {}", trace::PhaseName(step.phase), step.image,
        step.state.running ? fmt::format("start {:#x} mode {}", step.state.count, step.state.mode)
                           : "stop"));
  }
  return points;
}

std::string StartPoint(std::string_view phase, std::string_view image, uint8_t count) {
  return fmt::format("{} {} start {:#x} mode 0", phase, image, count);
}

std::vector<Access> PostCodePause() {
  return std::vector<Access>(6 * 999, Out(0x80, 0x7C));
}

// Every boot mode but the S3 resume takes the normal path at the end of PEI.
class NormalBootTest : public ::testing::TestWithParam<uint32_t> {};

// Register 0x71 reads 0 before the first start and keeps bit 0 after it.
TEST_P(NormalBootTest, EachModuleRestartsWithItsOwnCountAndTheSignalStops) {
  BoardOptions options = BothModules();
  options.boot_mode = GetParam();
  Board board(options);
  StoreSetup(board, SetupWithCounts(1));
  board.Boot();

  PeiRun pei = SplitAtEndOfPei(board.trace());
  EXPECT_THAT(pei.entry, ElementsAreArray(Concat({Stop(), Start(kPeiCountValue, 0x00, 0x01)})));
  EXPECT_THAT(pei.end_of_pei,
              ElementsAreArray(Concat({Stop(), Start(kEndOfPeiCountValue, 0x01, 0x01)})));
  EXPECT_THAT(AccessesOf(board.trace(), kDxe),
              ElementsAreArray(Concat({Stop(), Start(kDxeCountValue, 0x01, 0x01), Stop()})));
  EXPECT_THAT(Timeline(board),
              ElementsAre("pei WatchdogPei stop", StartPoint("pei", kPei, kPeiCountValue),
                          "pei WatchdogPei stop", StartPoint("pei", kPei, kEndOfPeiCountValue),
                          "dxe WatchdogDxe stop", StartPoint("dxe", kDxe, kDxeCountValue),
                          "dxe WatchdogDxe stop"));
  EXPECT_FALSE(board.super_io().watchdog().running);
  // The normal path, with the mode named as PI names it.
  const std::map<uint32_t, std::string> names = {
      {0x00, "normal"}, {0x10, "BOOT_ON_S2_RESUME"}, {0x12, "BOOT_ON_FLASH_UPDATE"}};
  EXPECT_EQ(board.boots().back().mode, names.at(GetParam()));
}

TEST_P(NormalBootTest, OptionOffStopsAtEveryPointAndNeverStarts) {
  BoardOptions options = BothModules();
  options.boot_mode = GetParam();
  Board board(options);
  StoreSetup(board, SetupWithCounts(0));
  board.Boot();

  PeiRun pei = SplitAtEndOfPei(board.trace());
  EXPECT_THAT(pei.entry, ElementsAreArray(Stop()));
  EXPECT_THAT(pei.end_of_pei, ElementsAreArray(Stop()));
  EXPECT_THAT(AccessesOf(board.trace(), kDxe), ElementsAreArray(Concat({Stop(), Stop()})));
  EXPECT_THAT(Timeline(board), ElementsAre("pei WatchdogPei stop", "pei WatchdogPei stop",
                                           "dxe WatchdogDxe stop", "dxe WatchdogDxe stop"));
  EXPECT_FALSE(board.super_io().watchdog().running);
}

INSTANTIATE_TEST_SUITE_P(, NormalBootTest, ::testing::Values(0x00, 0x10, 0x12),
                         [](const auto& info) { return fmt::format("Mode{:02X}", info.param); });

TEST(WatchdogBootTest, EndOfPeiCountZeroIsAnOrdinaryStart) {
  Board board(BothModules());
  std::vector<uint8_t> setup = SetupWithCounts(0x80);
  setup[kEndOfPeiCount] = 0;
  StoreSetup(board, setup);
  board.Boot();
  EXPECT_THAT(SplitAtEndOfPei(board.trace()).end_of_pei,
              ElementsAreArray(Concat({Stop(), Start(0, 0x01, 0x01)})));
}

// The resume stops the watchdog for good and pauses on POST codes without
// looking at "Setup" again; DXE does not run.
TEST(WatchdogBootTest, S3ResumeStopsForGoodAfterTheEntry) {
  struct Case {
    uint8_t enable;
    std::vector<Access> entry;
    std::vector<std::string> timeline;
  };
  const Case cases[] = {
      {1,
       Concat({Stop(), Start(kPeiCountValue, 0x00, 0x01)}),
       {"pei WatchdogPei stop", StartPoint("pei", kPei, kPeiCountValue), "pei WatchdogPei stop"}},
      {0, Stop(), {"pei WatchdogPei stop", "pei WatchdogPei stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("byte 345 = {}", c.enable));
    BoardOptions options = BothModules();
    options.boot_mode = core::kBootOnS3Resume;
    Board board(options);
    StoreSetup(board, SetupWithCounts(c.enable));
    board.Boot();

    PeiRun pei = SplitAtEndOfPei(board.trace());
    EXPECT_THAT(pei.entry, ElementsAreArray(c.entry));
    EXPECT_THAT(pei.end_of_pei, ElementsAreArray(Concat({Stop(), PostCodePause()})));
    EXPECT_THAT(pei.end_of_pei_calls, ElementsAre("GetBootMode"));
    EXPECT_THAT(Timeline(board), ElementsAreArray(c.timeline));
    EXPECT_FALSE(board.super_io().watchdog().running);

    EXPECT_EQ(board.boots().back().mode, "s3");
    EXPECT_THAT(AccessesOf(board.trace(), kDxe), IsEmpty());
    for (const trace::Event& event : board.trace().events()) {
      EXPECT_NE(event.phase, trace::Phase::kDxe) << trace::ToJson(event);
      EXPECT_FALSE(event.kind == trace::Kind::kPhase && event.name == "dxe");
    }
  }
}

// The stop always comes first; a start needs a read that delivered both the
// option byte and its count, and each of the two reads stands on its own.
TEST(WatchdogBootTest, PeiShortfallsLeaveTheStateTheReaderRuleAllows) {
  const std::vector<Access> entry_start = Concat({Stop(), Start(kPeiCountValue, 0x00, 0x01)});
  const std::vector<std::string> full_read = {"GetBootMode", "LocatePpi", "GetVariable"};
  struct Case {
    std::string label;
    std::vector<core::Fault> faults;
    bool variable_ppis = true;
    size_t setup_size = kSetupSize;
    std::vector<Access> entry;
    std::vector<Access> end_of_pei;
    std::vector<std::string> end_of_pei_calls;
  };
  const Case cases[] = {
      {.label = "GetBootMode fails",
       .faults = {{"GetBootMode", 1, kIa32NotFound}},
       .entry = entry_start,
       .end_of_pei = {},
       .end_of_pei_calls = {"GetBootMode"}},
      {.label = "NotifyPpi fails",
       .faults = {{"NotifyPpi", 1, kIa32OutOfResources}},
       .entry = entry_start,
       .end_of_pei = {},
       .end_of_pei_calls = {}},
      {.label = "no variable PPI",
       .variable_ppis = false,
       .entry = Stop(),
       .end_of_pei = Stop(),
       .end_of_pei_calls = {"GetBootMode", "LocatePpi"}},
      {.label = "first GetVariable fails",
       .faults = {{"GetVariable", 1, kIa32NotFound}},
       .entry = Stop(),
       .end_of_pei = Concat({Stop(), Start(kEndOfPeiCountValue, 0x00, 0x01)}),
       .end_of_pei_calls = full_read},
      // Byte N is the (N+1)-th: 347 bytes reach the PEI count, not the
      // end-of-PEI count.
      {.label = "Setup of 346 bytes",
       .setup_size = 346,
       .entry = Stop(),
       .end_of_pei = Stop(),
       .end_of_pei_calls = full_read},
      {.label = "Setup of 347 bytes",
       .setup_size = 347,
       .entry = entry_start,
       .end_of_pei = Stop(),
       .end_of_pei_calls = full_read},
      {.label = "Setup of 348 bytes",
       .setup_size = 348,
       .entry = entry_start,
       .end_of_pei = Concat({Stop(), Start(kEndOfPeiCountValue, 0x01, 0x01)}),
       .end_of_pei_calls = full_read},
      // Larger than the fixed 361-byte buffer: both reads fail.
      {.label = "Setup of 362 bytes",
       .setup_size = 362,
       .entry = Stop(),
       .end_of_pei = Stop(),
       .end_of_pei_calls = full_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BoardOptions options = BothModules();
    options.pei_faults = c.faults;
    options.pei_variable_ppis = c.variable_ppis;
    Board board(options);
    StoreSetup(board, SetupWithCounts(1, c.setup_size));

    EXPECT_EQ(board.Boot().entry_status.at(kPei), 0u);
    PeiRun pei = SplitAtEndOfPei(board.trace());
    EXPECT_THAT(pei.entry, ElementsAreArray(c.entry));
    EXPECT_THAT(pei.end_of_pei, ElementsAreArray(c.end_of_pei));
    EXPECT_THAT(pei.end_of_pei_calls, ElementsAreArray(c.end_of_pei_calls));
  }
}

}  // namespace
}  // namespace board::testing
