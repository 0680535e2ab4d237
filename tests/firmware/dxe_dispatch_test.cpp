// The four DXE drivers and SleepHandlerSmm as files in the DXE volume of
// Debian's 64-bit OVMF, started by its own dispatcher by their dependency
// expressions rather than by the shell's `load`. Every boot runs all of
// them, so each scenario's "Setup" keeps the other drivers quiet; the Super
// I/O bytes must be what the virtual board writes with the same images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_expectations.h"
#include "firmware_test_support.h"
#include "uefi_shell.h"

namespace firmware::testing {
namespace {

constexpr size_t kDisplayPresent = 262;
constexpr size_t kPmRegisterChoice = 289;
constexpr size_t kWatchdogEnable = 345;
constexpr size_t kWatchdogDxeCount = 348;
constexpr size_t kSioPowerPolicy = 349;
constexpr size_t kSioMarkerMirror = 350;

// Every byte distinct from its neighbours, so that a stray write shows.
// The bytes the other drivers compare with the machine agree with it: no
// display recorded, the power policy off and mirrored as off, and byte 289
// keeps the power-policy entry away from the chip.
Bytes SetupPattern() {
  Bytes setup(kSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[kDisplayPresent] = 0;
  setup[kPmRegisterChoice] = 0;
  setup[kSioPowerPolicy] = 0;
  setup[kSioMarkerMirror] = 0;
  return setup;
}

class DriversInTheDxeVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = MissingHostPieces()) GTEST_SKIP() << *missing;
    if (auto missing = MissingFirmware(Ovmf64WithDrivers())) {
      GTEST_SKIP() << "the 64-bit OVMF with our drivers is not built: " << *missing;
    }
  }
};

// The first boot stores "Setup" from the shell, after dispatch; the drivers
// read it from the second boot on.
TEST_F(DriversInTheDxeVolume, WatchdogStartsOnceAtDispatchAndStopsAtTheSignal) {
  for (uint8_t enable : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(enable ? "watchdog on" : "watchdog off");
    Bytes setup = SetupPattern();
    setup[kWatchdogEnable] = enable;
    setup[kWatchdogDxeCount] = 0x5A;
    OvmfMachine machine(Ovmf64WithDrivers(), {TestImage("DxeSignalInstallerDxe.efi")}, {}, {});
    const RunResult first = machine.Boot({SetSetup(setup)});
    ASSERT_EQ(first.ending, Ending::kPowerOff) << first.serial << first.qemu_log;
    EXPECT_THAT(first.index_port, ::testing::IsEmpty()) << "no Setup, no watchdog";

    const RunResult second = machine.Boot({Load("DxeSignalInstallerDxe.efi")});
    ASSERT_EQ(second.ending, Ending::kPowerOff) << second.serial << second.qemu_log;
    EXPECT_EQ(LoadStatus(second.serial, "DxeSignalInstallerDxe.efi"), "Success");
    const BoardRun board = RunOnBoard({"WatchdogDxe"}, setup);
    ASSERT_FALSE(board.index_port.empty());
    EXPECT_THAT(second.index_port, ::testing::ElementsAreArray(board.index_port));
    EXPECT_THAT(second.data_port, ::testing::ElementsAreArray(board.data_port));
  }
}

TEST_F(DriversInTheDxeVolume, DisplayChangeIsRecordedWithOneResetThenTheBootGoesOn) {
  const std::vector<std::string> with_display = {
      "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x2.0x1,chassis=1", "-device",
      "VGA,bus=rp1"};
  const Bytes recorded = SetupPattern();
  OvmfMachine machine(Ovmf64WithDrivers(), {}, with_display, {});

  const RunResult stored = machine.Boot({SetSetup(recorded)});
  ASSERT_EQ(stored.ending, Ending::kPowerOff) << stored.serial << stored.qemu_log;
  const RunResult changed = machine.Boot({});
  EXPECT_EQ(changed.ending, Ending::kReset) << changed.serial << changed.qemu_log;
  const RunResult agreed = machine.Boot({DumpSetup()});
  ASSERT_EQ(agreed.ending, Ending::kPowerOff) << agreed.serial << agreed.qemu_log;

  Bytes found = recorded;
  found[kDisplayPresent] = 1;
  const std::vector<DumpedVariable> dumps = DumpedVariables(agreed.serial);
  ASSERT_EQ(dumps.size(), 1u) << agreed.serial;
  EXPECT_EQ(dumps[0].attributes, "NV+RT+BS");
  EXPECT_THAT(dumps[0].bytes, ::testing::ElementsAreArray(found));
}

TEST_F(DriversInTheDxeVolume, PowerPolicyIsMirroredAtEveryPciIoInstallation) {
  Bytes setup = SetupPattern();
  setup[kSioPowerPolicy] = 1;
  setup[kSioMarkerMirror] = 0;
  OvmfMachine machine(Ovmf64WithDrivers(), {}, {}, {});
  const RunResult stored = machine.Boot({SetSetup(setup)});
  ASSERT_EQ(stored.ending, Ending::kPowerOff) << stored.serial << stored.qemu_log;
  const RunResult run = machine.Boot({DumpSetup()});
  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;

  Bytes mirrored = setup;
  mirrored[kSioMarkerMirror] = 1;
  const std::vector<DumpedVariable> dumps = DumpedVariables(run.serial);
  ASSERT_EQ(dumps.size(), 1u) << run.serial;
  EXPECT_THAT(dumps[0].bytes, ::testing::ElementsAreArray(mirrored));

  // One marker sequence per PCI I/O installation that OVMF's own bus driver
  // makes while it connects the console, each as the board writes one.
  // The watchdog, also on in this "Setup", writes its stop and start first.
  const BoardRun one = RunOnBoard({"SioPowerPolicyDxe"}, setup,
                                  [](board::BoardOptions& o) { o.pci_io_installs = 1; });
  const BoardRun watchdog =
      RunOnBoard({"WatchdogDxe"}, setup, [](board::BoardOptions& o) { o.dxe_signal_installs = 0; });
  ASSERT_FALSE(one.index_port.empty());
  Bytes index_port = watchdog.index_port;
  Bytes data_port = watchdog.data_port;
  const size_t runs = (run.index_port.size() - watchdog.index_port.size()) / one.index_port.size();
  RecordProperty("runs", static_cast<int>(runs));
  EXPECT_GE(runs, 1u);
  for (size_t i = 0; i < runs; ++i) {
    index_port.insert(index_port.end(), one.index_port.begin(), one.index_port.end());
    data_port.insert(data_port.end(), one.data_port.begin(), one.data_port.end());
  }
  EXPECT_THAT(run.index_port, ::testing::ElementsAreArray(index_port));
  EXPECT_THAT(run.data_port, ::testing::ElementsAreArray(data_port));
}

}  // namespace
}  // namespace firmware::testing
