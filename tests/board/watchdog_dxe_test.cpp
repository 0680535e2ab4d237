// WatchdogDxe on the virtual board: the exact Super I/O accesses of the stop
// and restart at its entry and of the release at the signal protocol, and
// the watchdog state they leave in the chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_bench.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Watchdog = devices::SuperIo::Watchdog;

constexpr char kDriver[] = "WatchdogDxe";
constexpr size_t kEnable = 345;
constexpr size_t kDxeCount = 348;

class WatchdogDxeTest : public ::testing::Test {
 protected:
  explicit WatchdogDxeTest(int signal_installs = 1)
      : board_({.image_dir = ImageDir(),
                .modules = {kDriver},
                .dxe_signal_installs = signal_installs}) {
    LeaveRunningFromPei(40);
  }

  // The watchdog as PEI hands it over: started with its own count. Written
  // to the chip directly, so it stays out of the trace.
  void LeaveRunningFromPei(uint8_t count) {
    devices::SuperIo& sio = board_.super_io();
    for (uint8_t key : {0x87, 0x01, 0x55, 0x55}) sio.Out(kSioIndex, 1, key);
    for (auto [index, value] : {std::pair<uint8_t, uint8_t>{0x07, 7},
                                {0x73, count},
                                {0x74, 0},
                                {0x72, 0xC0},
                                {0x02, 0x02}}) {
      sio.Out(kSioIndex, 1, index);
      sio.Out(kSioData, 1, value);
    }
  }

  std::vector<Access> BootWith(std::vector<uint8_t> setup) {
    StoreSetup(board_, std::move(setup));
    board_.Boot();
    return AccessesOf(board_.trace(), kDriver);
  }

  DxeWorld& RunEntryAlone() {
    DxeWorld& world = board_.StartDxe();
    LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
    EXPECT_EQ(world.RunEntry(driver), 0u);
    return world;
  }

  const Watchdog& watchdog() { return board_.super_io().watchdog(); }

  Board board_;
};

struct RestartCase {
  uint8_t count;
  uint8_t control_before;
  uint8_t control_after;
};

class RestartAndRelease : public WatchdogDxeTest,
                          public ::testing::WithParamInterface<RestartCase> {};

// Register 0x71 keeps all but bit 4 and gains bit 0; the count goes in before
// and again after the mode register.
TEST_P(RestartAndRelease, StopsRestartsWithTheDxeCountAndStopsAtTheSignal) {
  const RestartCase& c = GetParam();
  board_.super_io().SetRegister(7, 0x71, c.control_before);
  StoreSetup(board_, SetupWith({{kEnable, 1}, {kDxeCount, c.count}}));

  DxeWorld& world = RunEntryAlone();
  EXPECT_THAT(
      AccessesOf(board_.trace(), kDriver),
      ElementsAreArray(Concat({Stop(), Start(c.count, c.control_before, c.control_after)})));
  EXPECT_EQ(watchdog(), (Watchdog{.running = true, .count = c.count, .mode = 0}));

  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver),
              ElementsAreArray(
                  Concat({Stop(), Start(c.count, c.control_before, c.control_after), Stop()})));
  EXPECT_FALSE(watchdog().running);
  EXPECT_EQ(board_.super_io().Register(7, 0x71), c.control_after);
  EXPECT_FALSE(board_.super_io().config_mode());
}

INSTANTIATE_TEST_SUITE_P(, RestartAndRelease,
                         ::testing::Values(RestartCase{90, 0xFF, 0xEF}, RestartCase{0, 0x00, 0x01},
                                           RestartCase{255, 0x10, 0x01}, RestartCase{7, 0x6E, 0x6F},
                                           RestartCase{0x3C, 0xA5, 0xA5},
                                           RestartCase{0xC3, 0x5A, 0x4B}));

TEST_F(WatchdogDxeTest, OptionOffOnlyStopsAtEntryAndAgainAtTheSignal) {
  EXPECT_THAT(BootWith(SetupWith({{kEnable, 0}, {kDxeCount, 50}})),
              ElementsAreArray(Concat({Stop(), Stop()})));
  EXPECT_FALSE(watchdog().running);
}

TEST_F(WatchdogDxeTest, WithoutSetupItTouchesNothingAndReturnsTheReadStatus) {
  EXPECT_EQ(board_.Boot().entry_status.at(kDriver), kNotFound);
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver), IsEmpty());
  EXPECT_EQ(watchdog(), (Watchdog{.running = true, .count = 40, .mode = 0}));
}

// The record must reach byte 348 for the start; the stops happen regardless.
// A record longer than 361 bytes is read in full.
TEST_F(WatchdogDxeTest, StartsOnlyWhenTheRecordReachesTheCountByte) {
  struct Case {
    size_t size;
    bool starts;
  };
  for (Case c :
       {Case{345, false}, Case{347, false}, Case{348, false}, Case{349, true}, Case{400, true}}) {
    Board board({.image_dir = ImageDir(), .modules = {kDriver}});
    board.super_io().SetRegister(7, 0x71, 0xFF);
    std::vector<uint8_t> record = SetupWith({{kEnable, 1}, {kDxeCount, 60}}, 400);
    record.resize(c.size);
    StoreSetup(board, record);
    EXPECT_EQ(board.Boot().entry_status.at(kDriver), 0u) << c.size;
    std::vector<Access> expected =
        c.starts ? Concat({Stop(), Start(60, 0xFF, 0xEF), Stop()}) : Concat({Stop(), Stop()});
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(expected))
        << "Setup of " << c.size << " bytes";
  }
}

class WatchdogDxeTwoSignals : public WatchdogDxeTest {
 protected:
  WatchdogDxeTwoSignals() : WatchdogDxeTest(2) {}
};

TEST_F(WatchdogDxeTwoSignals, ReleasesOnceAndClosesItsEvent) {
  EXPECT_THAT(BootWith(SetupWith({{kEnable, 1}, {kDxeCount, 20}})),
              ElementsAreArray(Concat({Stop(), Start(20, 0x00, 0x01), Stop()})));
  EXPECT_THAT(CallsOf(board_.trace(), kDriver),
              ::testing::Contains(std::pair<std::string, uint64_t>("CloseEvent", 0)));
}

TEST_F(WatchdogDxeTest, InstallationBeforeTheEntryLeavesTheWatchdogRunning) {
  StoreSetup(board_, SetupWith({{kEnable, 1}, {kDxeCount, 20}}));
  DxeWorld& world = board_.StartDxe();
  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
  ASSERT_EQ(world.RunEntry(driver), 0u);
  world.core().RunPendingNotifications();
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver),
              ElementsAreArray(Concat({Stop(), Start(20, 0x00, 0x01)})));
  EXPECT_EQ(watchdog(), (Watchdog{.running = true, .count = 20, .mode = 0}));
}

// A signal with no newly installed handle (another notification sharing the
// event, or a spurious one) must neither release the watchdog nor close the
// event; the first real installation then releases it once.
TEST_F(WatchdogDxeTest, SignalWithoutANewHandleLeavesItRunning) {
  StoreSetup(board_, SetupWith({{kEnable, 1}, {kDxeCount, 20}}));
  DxeWorld& world = RunEntryAlone();
  ASSERT_EQ(world.core().open_event_handles().size(), 1u);
  uint64_t event = world.core().open_event_handles().front();

  world.core().SignalFromBoard(event);
  world.core().RunPendingNotifications();
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver),
              ElementsAreArray(Concat({Stop(), Start(20, 0x00, 0x01)})));
  EXPECT_TRUE(watchdog().running);
  EXPECT_TRUE(world.core().IsEventOpen(event));

  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver),
              ElementsAreArray(Concat({Stop(), Start(20, 0x00, 0x01), Stop()})));
  EXPECT_FALSE(world.core().IsEventOpen(event));
}

// A failed watch is the entry's result; the restart has already happened and
// nothing will release it.
TEST_F(WatchdogDxeTest, EntryReturnsTheFailureOfItsWatch) {
  for (const char* service : {"CreateEvent", "RegisterProtocolNotify"}) {
    Board board(
        {.image_dir = ImageDir(), .modules = {kDriver}, .faults = {{service, 1, kOutOfResources}}});
    StoreSetup(board, SetupWith({{kEnable, 1}, {kDxeCount, 30}}));
    EXPECT_EQ(board.Boot().entry_status.at(kDriver), kOutOfResources) << service;
    EXPECT_THAT(AccessesOf(board.trace(), kDriver),
                ElementsAreArray(Concat({Stop(), Start(30, 0x00, 0x01)})))
        << service;
    EXPECT_EQ(board.super_io().watchdog(), (Watchdog{.running = true, .count = 30, .mode = 0}));
  }
}

}  // namespace
}  // namespace board::testing
