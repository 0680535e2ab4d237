// "Setup" rewritten by another component between two calls into a module
// that reads it more than once: each call must act on the record as it is
// then, never on a copy kept from an earlier call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_bench.h"

namespace board::testing {
namespace {

using Point = SetupChangePoint;

SetupChange Change(Point at, int occurrence, std::vector<std::pair<size_t, uint8_t>> bytes) {
  return {.at = at, .occurrence = occurrence, .bytes = std::move(bytes)};
}

SetupChange Delete(Point at, int occurrence) {
  return {.at = at, .occurrence = occurrence, .remove = true};
}

// One boot of the named modules with the record stored and the changes made.
Board& BootWith(Board& board, const std::vector<uint8_t>& setup) {
  StoreSetup(board, setup);
  board.Boot();
  return board;
}

BoardOptions Options(std::string module, std::vector<SetupChange> changes,
                     std::vector<Smi> events = {}) {
  return {.image_dir = ImageDir(),
          .modules = {std::move(module)},
          .os_events = std::move(events),
          .setup_changes = std::move(changes)};
}

constexpr size_t kWatchdogEnable = 345, kEndOfPeiCount = 347;

// The end of PEI restarts the watchdog with the count Setup holds then, and
// leaves it stopped when the option went off in between.
TEST(SetupChangeBetweenCalls, WatchdogPeiTakesTheEndOfPeiCountAsItIsThen) {
  struct Case {
    std::vector<std::pair<size_t, uint8_t>> change;
    devices::SuperIo::Watchdog at_end;
  };
  for (const Case& c : {Case{{{kEndOfPeiCount, 0x22}}, {true, 0x22, 0}},
                        Case{{{kWatchdogEnable, 0}}, {false, 0x22, 0}}}) {
    Board board(Options("WatchdogPei", {Change(Point::kEndOfPei, 1, c.change)}));
    BootWith(board, SetupWith({{kWatchdogEnable, 1}, {346, 0x3C}, {kEndOfPeiCount, 0x78}}));
    EXPECT_EQ(board.super_io().watchdog().running, c.at_end.running);
    if (c.at_end.running) {
      EXPECT_EQ(board.super_io().watchdog().count, c.at_end.count);
    }
  }
}

// Each hook reads the record afresh: the clock from the first call's record,
// the timing values from the second's, the switch from the third's.
TEST(SetupChangeBetweenCalls, OemHookPeiReadsTheRecordAtEveryCall) {
  constexpr size_t kClock = 263, kSwitch = 265;
  Board board(Options("OemHookPei", {Change(Point::kOemHookCall, 2, {{kClock, 6}}),
                                     Change(Point::kOemHookCall, 3, {{kSwitch, 1}})}));
  Board& run = BootWith(board, SetupWith({{kClock, 4}, {kSwitch, 2}}));
  const std::optional<OemHookCall>& hooks = run.boots().back().oem_hooks;
  ASSERT_TRUE(hooks.has_value());
  const std::vector<uint8_t>& memory = hooks->after.memory_target;
  EXPECT_EQ(memory[48] | memory[49] << 8, 800) << "clock choice 4, as the first call read it";
  EXPECT_EQ(memory[52], 13) << "timing for clock choice 6, as the second call read it";
  EXPECT_EQ(hooks->after.switch_target[41], 0) << "switch choice 1, as the third call read it";
}

// The PCI I/O notification reads the record at every installation: the
// option turned on before the second one sets the marker then.
TEST(SetupChangeBetweenCalls, SioPowerPolicyDxeFollowsTheOptionAtEachInstallation) {
  constexpr size_t kPolicy = 349, kMirror = 350;
  BoardOptions options = Options("SioPowerPolicyDxe", {Change(Point::kPciIo, 2, {{kPolicy, 1}})});
  options.pci_io_installs = 3;
  Board board(options);
  BootWith(board, SetupWith({{kPolicy, 0}, {kMirror, 0}}));
  EXPECT_EQ(board.super_io().Register(7, 0xC9) & 0x01, 0x01);
  const core::Variable* setup = board.variables().Find(u"Setup", core::guids::kSetupVariable);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->data[kMirror], 1);
}

// Each SMI's handler reads the record as that SMI finds it: the choice
// changed between two SMIs, or the record gone, shows in the registers.
TEST(SetupChangeBetweenCalls, SleepHandlerSmmReadsTheRecordAtEverySmi) {
  constexpr size_t kPmChoice = 289;
  constexpr uint8_t kRegisterBB = 0xBB, kRegister77 = 0x77;
  struct Case {
    SetupChange change;
    uint8_t bb_after_second;
    uint8_t register77_after_second;
  };
  for (const Case& c : {Case{Change(Point::kSmi, 2, {{kPmChoice, 0}}), 0x00, 0x02},
                        Case{Delete(Point::kSmi, 2), 0x40, 0x00}}) {
    Board board(Options("SleepHandlerSmm", {c.change}, {Smi::kS3, Smi::kS5}));
    BootWith(board, SetupWith({{kPmChoice, 1}}));
    EXPECT_EQ(board.acpi_mmio().PmRegister(kRegisterBB), c.bb_after_second);
    EXPECT_EQ(board.acpi_mmio().PmRegister(kRegister77), c.register77_after_second);
  }
}

// The S3 and Super I/O choices too are read at every SMI: the second of two
// like SMIs acts on the record as it stands then.
TEST(SetupChangeBetweenCalls, SleepHandlerSmmTakesEachChoiceAsTheSmiFindsIt) {
  constexpr size_t kS3Choice = 290, kSioChoice = 291;
  constexpr uint8_t kRegisterF0 = 0xF0, kF0S3Bit = 0x80, kRegisterFA = 0xFA, kFAChoiceBit = 0x02;
  constexpr uint32_t kGpe0Event11 = 0x0800;
  {
    Board board(Options("SleepHandlerSmm", {Change(Point::kSmi, 2, {{kS3Choice, 0}})},
                        {Smi::kS3, Smi::kS3}));
    board.acpi_mmio().SetPmRegister(kRegisterF0, 0xFF);
    board.gpe0().SetEnable(0xFFFF);
    BootWith(board, SetupWith({{kS3Choice, 1}}));
    EXPECT_EQ(board.acpi_mmio().PmRegister(kRegisterF0), 0xFF & ~kF0S3Bit);
    EXPECT_EQ(board.gpe0().enable(), 0xFFFF & ~kGpe0Event11);
  }
  {
    Board board(Options("SleepHandlerSmm", {Change(Point::kSmi, 2, {{kSioChoice, 0}})},
                        {Smi::kS5, Smi::kS5}));
    BootWith(board, SetupWith({{kSioChoice, 1}}));
    EXPECT_EQ(board.super_io().Register(4, kRegisterFA) & kFAChoiceBit, 0);
    EXPECT_TRUE(std::any_of(board.trace().events().begin(), board.trace().events().end(),
                            [&](const trace::Event& event) {
                              return event.kind == trace::Kind::kIoOut && event.port == 0x2F &&
                                     event.value == kFAChoiceBit;
                            }))
        << "the first S5 set the bit";
  }
}

}  // namespace
}  // namespace board::testing
