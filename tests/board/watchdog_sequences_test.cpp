// The shared watchdog stop and start, called by symbol inside the IA-32 PEI
// image and the x86-64 DXE image that carry them: the exact port accesses of
// each build, the two builds byte for byte alike, and what the chip is left
// holding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "board_bench.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using Watchdog = devices::SuperIo::Watchdog;

// A module image that carries the shared sequences, and the phase it runs in.
struct Carrier {
  const char* image;
  bool pei;
};
constexpr Carrier kCarriers[] = {{"WatchdogPei", true}, {"WatchdogDxe", false}};

// Loads the carrier's image into a fresh world of its phase and calls one of
// the shared functions in it.
uint64_t CallIn(Board& board, const Carrier& carrier, std::string_view symbol,
                std::vector<uint64_t> arguments) {
  const ImageFiles files = ImageFiles::Find(ImageDir(), carrier.image).value();
  if (carrier.pei) {
    PeiWorld& world = board.StartPei();
    return world.CallSymbol(world.Load(files), symbol, arguments);
  }
  DxeWorld& world = board.StartDxe();
  return world.CallSymbol(world.Load(files), symbol, arguments);
}

// The data bytes written to a register, each one following a write of its
// index.
std::vector<uint8_t> ValuesWrittenTo(const std::vector<Access>& accesses, uint8_t index) {
  std::vector<uint8_t> values;
  for (size_t i = 0; i + 1 < accesses.size(); ++i) {
    const Access& next = accesses[i + 1];
    if (accesses[i] == Out(kSioIndex, index) && next.kind == trace::Kind::kIoOut &&
        next.width == 8 && next.where == kSioData) {
      values.push_back(static_cast<uint8_t>(next.value));
    }
  }
  return values;
}

size_t CountOf(const std::vector<Access>& accesses, trace::Kind kind) {
  return static_cast<size_t>(std::ranges::count(accesses, kind, &Access::kind));
}

// The stop touches the mode register alone, whatever the watchdog was doing.
TEST(WatchdogDisarmTest, TenWritesNoReadAndOnlyTheModeRegister) {
  std::vector<std::vector<Access>> by_carrier;
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.image);
    Board board({.image_dir = ImageDir(), .modules = {carrier.image}});
    devices::SuperIo& sio = board.super_io();
    for (auto [index, value] :
         {std::pair<uint8_t, uint8_t>{0x71, 0x5A}, {0x73, 0x66}, {0x74, 0x77}}) {
      sio.SetRegister(7, index, value);
    }

    EXPECT_EQ(CallIn(board, carrier, "WatchdogDisarm", {}), 0u);
    std::vector<Access> accesses = AccessesOf(board.trace(), carrier.image);
    EXPECT_THAT(accesses, ElementsAreArray(Stop()));
    EXPECT_EQ(accesses.size(), 10u);
    EXPECT_THAT(accesses, Each(Field(&Access::kind, trace::Kind::kIoOut)));
    EXPECT_EQ(sio.Register(7, 0x72), 0x20);
    EXPECT_EQ(sio.Register(7, 0x71), 0x5A);
    EXPECT_EQ(sio.Register(7, 0x73), 0x66);
    EXPECT_EQ(sio.Register(7, 0x74), 0x77);
    EXPECT_FALSE(sio.watchdog().running);
    EXPECT_FALSE(sio.config_mode());
    by_carrier.push_back(std::move(accesses));
  }
  EXPECT_EQ(by_carrier[0], by_carrier[1]);
}

struct ArmCase {
  uint8_t count;
  uint8_t mode;
  uint8_t control_read;
  uint8_t control_written;
};

class WatchdogArmTest : public ::testing::TestWithParam<ArmCase> {};

// Register 0x71 keeps all but bit 4 and gains bit 0; only modes 0 and 1 write
// the mode register, and the count goes in twice in every mode. The chip is
// as the stop that every caller issues first leaves it.
TEST_P(WatchdogArmTest, SameAccessesFromBothBuilds) {
  const ArmCase& c = GetParam();
  const bool writes_mode = c.mode <= 1;
  std::vector<std::vector<Access>> by_carrier;
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.image);
    Board board({.image_dir = ImageDir(), .modules = {carrier.image}});
    devices::SuperIo& sio = board.super_io();
    sio.SetRegister(7, 0x71, c.control_read);
    sio.SetRegister(7, 0x72, 0x20);

    EXPECT_EQ(CallIn(board, carrier, "WatchdogArm", {c.count, c.mode}), 0u);
    std::vector<Access> accesses = AccessesOf(board.trace(), carrier.image);
    EXPECT_THAT(accesses,
                ElementsAreArray(StartInMode(c.count, c.mode, c.control_read, c.control_written)));
    EXPECT_EQ(CountOf(accesses, trace::Kind::kIoOut), writes_mode ? 20u : 18u);
    EXPECT_EQ(CountOf(accesses, trace::Kind::kIoIn), 1u);
    EXPECT_THAT(ValuesWrittenTo(accesses, 0x73), ElementsAre(c.count, c.count));
    EXPECT_THAT(ValuesWrittenTo(accesses, 0x74), ElementsAre(0x00, 0x00));

    EXPECT_EQ(sio.Register(7, 0x71), c.control_written);
    EXPECT_EQ(sio.Register(7, 0x72), writes_mode ? (c.mode == 0 ? 0xC0 : 0x40) : 0x20);
    const Watchdog left =
        writes_mode ? Watchdog{.running = true, .count = c.count, .mode = c.mode} : Watchdog{};
    EXPECT_EQ(sio.watchdog(), left);
    EXPECT_FALSE(sio.config_mode());
    by_carrier.push_back(std::move(accesses));
  }
  EXPECT_EQ(by_carrier[0], by_carrier[1]);
}

INSTANTIATE_TEST_SUITE_P(, WatchdogArmTest,
                         ::testing::Values(ArmCase{0x5A, 0, 0xFF, 0xEF}, ArmCase{0, 0, 0x00, 0x01},
                                           ArmCase{255, 0, 0x10, 0x01},
                                           ArmCase{0x80, 1, 0x10, 0x01}, ArmCase{0, 1, 0xFF, 0xEF},
                                           ArmCase{0x33, 2, 0x6E, 0x6F}, ArmCase{0, 2, 0x00, 0x01},
                                           ArmCase{0x44, 0xFF, 0xFF, 0xEF}));

// The stop's value, a start's, or, for a mode that writes none, what it held.
uint8_t ModeRegisterAfter(bool arms, uint8_t mode, uint8_t before) {
  if (!arms) return 0x20;
  if (mode == 0) return 0xC0;
  if (mode == 1) return 0x40;
  return before;
}

// Registers 0x71 to 0x74 each start from nothing set, every bit or one of
// two patterns between: 0x71 keeps all but bit 4 and gains bit 0, the others
// are stored whole, and the stop changes the mode register alone. A store
// where bits must be kept, or a set where a store is due, shows.
TEST(WatchdogBackgroundTest, EachRegisterKeepsOrTakesWhatItMust) {
  struct Call {
    const char* symbol;
    std::vector<uint64_t> arguments;
  };
  for (const Carrier& carrier : kCarriers) {
    for (uint8_t before : {0x00, 0xA5, 0x5A, 0xFF}) {
      for (const Call& call : {Call{"WatchdogDisarm", {}}, Call{"WatchdogArm", {0x3C, 0}},
                               Call{"WatchdogArm", {0x81, 1}}, Call{"WatchdogArm", {0x00, 2}}}) {
        SCOPED_TRACE(fmt::format("{} {} {:#x}", carrier.image, call.symbol, before));
        Board board({.image_dir = ImageDir(), .modules = {carrier.image}});
        devices::SuperIo& sio = board.super_io();
        for (uint8_t index = 0x71; index <= 0x74; ++index) sio.SetRegister(7, index, before);
        EXPECT_EQ(CallIn(board, carrier, call.symbol, call.arguments), 0u);

        const bool arms = !call.arguments.empty();
        const auto count = static_cast<uint8_t>(arms ? call.arguments[0] : 0);
        const auto mode = static_cast<uint8_t>(arms ? call.arguments[1] : 0);
        const auto control = static_cast<uint8_t>(arms ? (before & 0xEF) | 0x01 : before);
        EXPECT_THAT(AccessesOf(board.trace(), carrier.image),
                    ElementsAreArray(arms ? StartInMode(count, mode, before, control) : Stop()));
        EXPECT_EQ(sio.Register(7, 0x71), control);
        EXPECT_EQ(sio.Register(7, 0x72), ModeRegisterAfter(arms, mode, before));
        EXPECT_EQ(sio.Register(7, 0x73), arms ? count : before);
        EXPECT_EQ(sio.Register(7, 0x74), arms ? 0x00 : before);
      }
    }
  }
}

}  // namespace
}  // namespace board::testing
