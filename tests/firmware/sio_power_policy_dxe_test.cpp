// SioPowerPolicyDxe inside OVMF: each PCI I/O instance that OVMF installs
// again on `reconnect -r` runs the driver once, which mirrors the option in
// "Setup" and, when the option is on, sets the marker in the Super I/O chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_test_support.h"
#include "uefi_shell.h"

namespace firmware::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPmRegisterChoice = 289;
constexpr size_t kSioPowerPolicy = 349;
constexpr size_t kSioMarkerMirror = 350;

// One run with the option on. Index port: key, select logical device 7,
// register 0xC9, and no exit (the run leaves the chip in configuration mode).
const Bytes kMarkerIndex = {0x87, 0x01, 0x55, 0x55, 0x07, 0xC9};
// Data port: device 7, then the read of 0xC9 (0xE9 under QEMU) OR 0x01.
const Bytes kMarkerData = {0x07, 0xE9};

struct SioCase {
  const char* name;
  uint8_t policy;        // Setup byte 349
  uint8_t mirror;        // Setup byte 350 before the boot
  bool reconnect;        // whether the PCI I/O instances are installed again
  uint8_t mirror_after;  // Setup byte 350 after the boot
  bool marker;           // whether each run writes the marker
};

const SioCase kCases[] = {
    {"OnSetsTheMarkerAndRecordsIt", 1, 0, true, 1, true},
    {"OffRecordsItAndLeavesTheChip", 0, 1, true, 0, false},
    {"OnlyExactlyOneIsOn", 2, 1, true, 0, false},
    // The watch sees only installations after the load, so nothing runs.
    {"WithoutReconnectNothingRuns", 1, 0, false, 0, false},
};

void PrintTo(const SioCase& c, std::ostream* out) {
  *out << c.name;
}

// Every byte distinct from its neighbours, so that a write of anything but
// the mirror shows. Byte 289 is 0 so that the entry's check stays away from
// the chip.
Bytes SetupPattern(uint8_t policy, uint8_t mirror) {
  Bytes setup(kSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[kPmRegisterChoice] = 0;
  setup[kSioPowerPolicy] = policy;
  setup[kSioMarkerMirror] = mirror;
  return setup;
}

// How many times `part` repeats to make `whole`; -1 when it does not.
int Repetitions(const Bytes& whole, const Bytes& part) {
  if (part.empty() || whole.size() % part.size() != 0) return -1;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] != part[i % part.size()]) return -1;
  }
  return static_cast<int>(whole.size() / part.size());
}

class SioPowerPolicyDxeUnderOvmf : public OvmfTest<SioCase> {};

// Mirrors the option at each PCI I/O installation.
TEST_P(SioPowerPolicyDxeUnderOvmf, MirrorsAtEachPciIo) {
  const SioCase& c = GetParam();
  OvmfMachine machine({ShippedImage("SioPowerPolicyDxe.efi")}, {});
  std::vector<std::string> commands = {SetSetup(SetupPattern(c.policy, c.mirror)),
                                       Load("SioPowerPolicyDxe.efi")};
  if (c.reconnect) commands.push_back("reconnect -r");
  commands.push_back(DumpSetup());
  RunResult run = machine.Boot(commands);

  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;
  EXPECT_EQ(LoadStatus(run.serial, "SioPowerPolicyDxe.efi"), "Success");
  std::vector<DumpedVariable> dumps = DumpedVariables(run.serial);
  ASSERT_EQ(dumps.size(), 1u) << run.serial;
  EXPECT_EQ(dumps[0].attributes, "NV+RT+BS");
  EXPECT_THAT(dumps[0].bytes, ::testing::ElementsAreArray(SetupPattern(c.policy, c.mirror_after)));

  if (c.marker) {
    // One run per PCI I/O installation that OVMF makes, however many that is.
    const int runs = Repetitions(run.index_port, kMarkerIndex);
    RecordProperty("runs", runs);
    EXPECT_GE(runs, 1) << ::testing::PrintToString(run.index_port);
    EXPECT_EQ(Repetitions(run.data_port, kMarkerData), runs)
        << ::testing::PrintToString(run.data_port);
  } else {
    EXPECT_THAT(run.index_port, ::testing::IsEmpty());
    EXPECT_THAT(run.data_port, ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(, SioPowerPolicyDxeUnderOvmf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware::testing
