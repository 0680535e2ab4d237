// ThermalLimitDxe on the virtual board: the exact configuration accesses at
// 0:18.3 for each mode, and when the driver acts at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test boots a virtual board that carries just this driver, or steps it by hand, and then
// reads what the driver did from the board's trace. The mode and the limit come from two bytes of
// the stored "Setup" record, so the record and any starting register values must be in place
// before the boot. The driver waits for a signal protocol, applies the mode once and closes its
// event. The tests therefore check both the accesses to 0:18.3 and the CloseEvent call.
constexpr char kDriver[] = "ThermalLimitDxe";
constexpr devices::PciAddress kControl = {0, 0x18, 3};
// Device 0x18 shifted left by 15 is 0xC0000 and function 3 shifted left by 12 is 0x3000; with
// register 0x64 and the window's base 0xE0000000 that gives 0xE00C3064.
constexpr uint64_t kEnable = 0xE00C3064;  // byte 0x64 of 0:18.3 in the ECAM window
constexpr uint64_t kCode = 0xE00C3066;
constexpr uint64_t kControlBits = 0xE00C3067;
// Offsets count from zero, so a record needs 280 bytes before the limit at 279 is part of it.
constexpr size_t kMode = 278;
constexpr size_t kValue = 279;

// The fields stand in address order, which is also the order of the values in the ProgramCase
// braces; the driver accesses them in a different order.
struct Registers {
  uint8_t enable = 0;   // 0x64
  uint8_t code = 0;     // 0x66
  uint8_t control = 0;  // 0x67
};

class ThermalLimitTest : public ::testing::Test {
 protected:
  explicit ThermalLimitTest(int signal_installs = 1)
      : board_({.image_dir = ImageDir(),
                .modules = {kDriver},
                .dxe_signal_installs = signal_installs}) {}

  // Call this before the boot, because the driver's first read must already see these values.
  void SetRegisters(Registers registers) {
    board_.pci().WriteByte(kControl, 0x64, registers.enable);
    board_.pci().WriteByte(kControl, 0x66, registers.code);
    board_.pci().WriteByte(kControl, 0x67, registers.control);
  }

  // Returns the driver's own accesses only. The trace stays in board_, so a test can look at the
  // service calls afterwards.
  std::vector<Access> BootWith(std::vector<uint8_t> setup) {
    StoreSetup(board_, std::move(setup));
    board_.Boot();
    return AccessesOf(board_.trace(), kDriver);
  }

  // A CloseEvent that returned an error does not count, since the event would still be open.
  bool ClosedItsEvent() const {
    for (const auto& [name, status] : CallsOf(board_.trace(), kDriver)) {
      if (name == "CloseEvent" && status == 0) return true;
    }
    return false;
  }

  Board board_;
};

struct ProgramCase {
  uint8_t limit;
  Registers before;
  Registers after;
};

class ProgramLimit : public ThermalLimitTest, public ::testing::WithParamInterface<ProgramCase> {};

// Mode 1 reads and writes 0x66, then 0x67, then 0x64: the code is in place
// before the enable bit is set, and bit 7 of 0x66 survives only while the code
// leaves it clear.
TEST_P(ProgramLimit, WritesCodeThenControlThenEnable) {
  const ProgramCase& c = GetParam();
  SetRegisters(c.before);
  // ElementsAre fixes the number of accesses as well as their order, so an extra read or a
  // repeated write fails too.
  EXPECT_THAT(
      BootWith(SetupWith({{kMode, 1}, {kValue, c.limit}})),
      ElementsAre(Read(kCode, c.before.code), Write(kCode, c.after.code),
                  Read(kControlBits, c.before.control), Write(kControlBits, c.after.control),
                  Read(kEnable, c.before.enable), Write(kEnable, c.after.enable)));
  EXPECT_TRUE(ClosedItsEvent());
}

// The code is twice the distance from 52, kept to one byte: 100 gives 96 or 0x60, 115 gives 0x7E,
// 116 gives 0x80, and 0 gives -104, which wraps to 0x98. An old bit 7 is ORed in, so 115 over 0x80
// becomes 0xFE. In 0x67 the low four bits are cleared, as in 0x3C to 0x30.
INSTANTIATE_TEST_SUITE_P(, ProgramLimit,
                         ::testing::Values(ProgramCase{52, {0x00, 0xFF, 0xFF}, {0x01, 0x80, 0xF0}},
                                           ProgramCase{52, {0x00, 0x7F, 0x00}, {0x01, 0x00, 0x00}},
                                           ProgramCase{100, {0x02, 0x00, 0x3C}, {0x03, 0x60, 0x30}},
                                           ProgramCase{115, {0x01, 0x80, 0x00}, {0x01, 0xFE, 0x00}},
                                           ProgramCase{115, {0x00, 0x00, 0x00}, {0x01, 0x7E, 0x00}},
                                           ProgramCase{116, {0x00, 0x00, 0x00}, {0x01, 0x80, 0x00}},
                                           ProgramCase{0, {0x00, 0x00, 0x00}, {0x01, 0x98, 0x00}}));

// Nothing set, every bit, and two patterns between: a plain store where
// bits must be kept, a toggle for a set or a clear, or a mask one bit off shows.
constexpr uint8_t kBackgrounds[] = {0x00, 0xA5, 0x5A, 0xFF};

// Mode 1 over every background of all three registers, each written value
// computed from what was read: 0x66 keeps bit 7 under the limit's code, 0x67
// keeps its high half, 0x64 gains bit 0.
TEST(ThermalLimitBackgrounds, ModeOneKeepsWhatEachRegisterMustKeep) {
  for (uint8_t limit : {52, 100, 115, 116, 0}) {
    for (uint8_t before : kBackgrounds) {
      Board board({.image_dir = ImageDir(), .modules = {kDriver}});
      for (uint16_t reg : {0x64, 0x66, 0x67}) board.pci().WriteByte(kControl, reg, before);
      StoreSetup(board, SetupWith({{kMode, 1}, {kValue, limit}}));
      board.Boot();
      const auto code = static_cast<uint8_t>((before & 0x80) | ((limit - 52) * 2));
      EXPECT_THAT(AccessesOf(board.trace(), kDriver),
                  ElementsAre(Read(kCode, before), Write(kCode, code), Read(kControlBits, before),
                              Write(kControlBits, before & 0xF0), Read(kEnable, before),
                              Write(kEnable, before | 0x01)))
          << "limit " << int{limit} << ", registers at " << int{before};
    }
  }
}

TEST_F(ThermalLimitTest, ModeTwoClearsOnlyTheEnableBit) {
  std::vector<std::pair<uint8_t, uint8_t>> cases = {{0x03, 0x02}, {0xFF, 0xFE}, {0x80, 0x80}};
  for (uint8_t before : kBackgrounds) cases.emplace_back(before, before & 0xFE);
  for (auto [before, after] : cases) {
    Board board({.image_dir = ImageDir(), .modules = {kDriver}});
    board.pci().WriteByte(kControl, 0x64, before);
    board.pci().WriteByte(kControl, 0x66, 0x55);
    board.pci().WriteByte(kControl, 0x67, 0x55);
    StoreSetup(board, SetupWith({{kMode, 2}, {kValue, 90}}));
    board.Boot();
    EXPECT_THAT(AccessesOf(board.trace(), kDriver),
                ElementsAre(Read(kEnable, before), Write(kEnable, after)))
        << "0x64 holding " << int{before};
    EXPECT_THAT(CallsOf(board.trace(), kDriver),
                ::testing::Contains(std::pair<std::string, uint64_t>("CloseEvent", 0)));
  }
}

TEST_F(ThermalLimitTest, OtherModesTouchNothingButStillClose) {
  // The values lie on both sides of the two working modes, plus the largest byte.
  for (uint8_t mode : {0, 3, 255}) {
    Board board({.image_dir = ImageDir(), .modules = {kDriver}});
    StoreSetup(board, SetupWith({{kMode, mode}, {kValue, 52}}));
    board.Boot();
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty()) << "mode " << int{mode};
    EXPECT_THAT(CallsOf(board.trace(), kDriver),
                ::testing::Contains(std::pair<std::string, uint64_t>("CloseEvent", 0)));
  }
}

// The record must reach byte 279; a fixed 361-byte read fails on a larger one.
TEST_F(ThermalLimitTest, ActsOnlyWhenTheReadReachesTheLimitByte) {
  struct Case {
    std::optional<size_t> size;
    bool acts;
  };
  // With 279 bytes the mode at 278 is present but the limit at 279 is cut off, so nothing may
  // happen; one byte more is enough. No value means that no record is stored.
  for (Case c : {Case{std::nullopt, false}, Case{279, false}, Case{280, true}, Case{361, true},
                 Case{400, false}}) {
    Board board({.image_dir = ImageDir(), .modules = {kDriver}});
    if (c.size) {
      std::vector<uint8_t> record = SetupWith({{kMode, 1}, {kValue, 52}});
      record.resize(*c.size);
      StoreSetup(board, record);
    }
    board.Boot();
    // Six is a read and a write for each of the three registers in mode 1.
    EXPECT_EQ(AccessesOf(board.trace(), kDriver).size(), c.acts ? 6u : 0u)
        << "Setup of " << c.size.value_or(0) << " bytes";
    EXPECT_THAT(CallsOf(board.trace(), kDriver),
                ::testing::Contains(std::pair<std::string, uint64_t>("CloseEvent", 0)));
  }
}

TEST_F(ThermalLimitTest, ReadOfALargerRecordFailsAsTooSmall) {
  BootWith(SetupWith({{kMode, 1}, {kValue, 52}}, 400));
  EXPECT_THAT(
      CallsOf(board_.trace(), kDriver),
      ::testing::Contains(std::pair<std::string, uint64_t>("GetVariable", kBufferTooSmall)));
}

class ThermalLimitTwoSignals : public ThermalLimitTest {
 protected:
  ThermalLimitTwoSignals() : ThermalLimitTest(2) {}
};

// A second run of the notification would show twelve accesses.
TEST_F(ThermalLimitTwoSignals, ActsOnceAtTheFirstInstallation) {
  EXPECT_EQ(BootWith(SetupWith({{kMode, 1}, {kValue, 60}})).size(), 6u);
}

// Driven step by step: a signal without a newly installed handle changes
// nothing and leaves the driver waiting; a later installation acts once.
TEST_F(ThermalLimitTest, SignalWithoutANewHandleLeavesItWaiting) {
  StoreSetup(board_, SetupWith({{kMode, 2}}));
  DxeWorld& world = board_.StartDxe();
  LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
  ASSERT_EQ(world.RunEntry(driver), 0u);
  // With exactly one open event, front() below must be the one the entry created.
  ASSERT_EQ(world.core().open_event_handles().size(), 1u);
  uint64_t event = world.core().open_event_handles().front();

  world.core().SignalFromBoard(event);
  world.core().RunPendingNotifications();
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver), IsEmpty());
  EXPECT_TRUE(world.core().IsEventOpen(event));

  // Mode 2 costs one read and one write, so two accesses after two installations show that the
  // second found the event closed.
  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  EXPECT_EQ(AccessesOf(board_.trace(), kDriver).size(), 2u);
  EXPECT_FALSE(world.core().IsEventOpen(event));
}

TEST_F(ThermalLimitTest, InstallationBeforeTheEntryIsNeverSeen) {
  StoreSetup(board_, SetupWith({{kMode, 2}}));
  DxeWorld& world = board_.StartDxe();
  world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
  ASSERT_EQ(world.RunEntry(driver), 0u);
  // Delivers anything still queued, so that an empty access list cannot merely mean a notification
  // was waiting.
  world.core().RunPendingNotifications();
  EXPECT_THAT(AccessesOf(board_.trace(), kDriver), IsEmpty());
}

TEST_F(ThermalLimitTest, EntryReturnsTheFailureOfItsWatch) {
  for (const char* service : {"CreateEvent", "RegisterProtocolNotify"}) {
    // Makes the first call of the named service fail; the entry must hand back that same status.
    Board board(
        {.image_dir = ImageDir(), .modules = {kDriver}, .faults = {{service, 1, kOutOfResources}}});
    StoreSetup(board, SetupWith({{kMode, 1}, {kValue, 52}}));
    EXPECT_EQ(board.Boot().entry_status.at(kDriver), kOutOfResources) << service;
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty()) << service;
  }
}

}  // namespace
}  // namespace board::testing
