// The PEI foundation model with a real PEI module: a notification for a PPI
// that is already installed runs at once, from inside NotifyPpi; otherwise it
// waits for the installation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kModule[] = "WatchdogPei";

std::vector<std::string> WatchdogSteps(const Board& board) {
  std::vector<std::string> steps;
  for (const WatchdogStep& step : board.watchdog_timeline()) {
    steps.push_back(step.state.running ? "start " + std::to_string(step.state.count) : "stop");
  }
  return steps;
}

TEST(PeiCore, NotificationForAnInstalledPpiRunsInsideNotifyPpi) {
  Board board({.image_dir = ImageDir(), .modules = {kModule}});
  StoreSetup(board, SetupWith({{345, 1}, {346, 11}, {347, 22}}));
  PeiWorld& world = board.StartPei();
  world.InstallPpi(core::guids::kEndOfPeiPhasePpi);
  LoadedImage& module = world.Load(*ImageFiles::Find(ImageDir(), kModule));

  EXPECT_EQ(world.RunEntry(module), 0u);
  // The end-of-PEI restart ran nested in the entry's NotifyPpi call, before
  // the entry returned.
  EXPECT_THAT(WatchdogSteps(board), ElementsAre("stop", "start 11", "stop", "start 22"));
  auto calls = CallsOf(board.trace(), kModule);
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back(), Pair("entry", 0u));
  EXPECT_THAT(calls[calls.size() - 2], Pair("NotifyPpi", 0u));
}

TEST(PeiCore, NotificationWaitsForALaterInstallation) {
  Board board({.image_dir = ImageDir(), .modules = {kModule}});
  StoreSetup(board, SetupWith({{345, 1}, {346, 11}, {347, 22}}));
  PeiWorld& world = board.StartPei();
  LoadedImage& module = world.Load(*ImageFiles::Find(ImageDir(), kModule));
  ASSERT_EQ(world.RunEntry(module), 0u);
  EXPECT_THAT(WatchdogSteps(board), ElementsAre("stop", "start 11"));
  world.InstallPpi(core::guids::kEndOfPeiPhasePpi);
  EXPECT_THAT(WatchdogSteps(board), ElementsAre("stop", "start 11", "stop", "start 22"));
}

}  // namespace
}  // namespace board::testing
