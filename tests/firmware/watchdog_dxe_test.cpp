// WatchdogDxe inside OVMF: the Super I/O bytes it writes at its entry and
// when the DXE signal comes, as QEMU captured them at ports 0x2E and 0x2F.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "firmware_test_support.h"
#include "uefi_shell.h"

namespace firmware::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Index port: key, select logical device 7, register 0x72, exit.
const Bytes kStopIndex = {0x87, 0x01, 0x55, 0x55, 0x07, 0x72, 0x02};
// Data port: device 7, bit 5 of 0x72 (stopped), exit.
const Bytes kStopData = {0x07, 0x20, 0x02};
// Index port: key, select 7, 0x71, count and 0x74, mode 0x72, count and 0x74 again, exit.
const Bytes kStartIndex = {0x87, 0x01, 0x55, 0x55, 0x07, 0x71, 0x73, 0x74, 0x72, 0x73, 0x74, 0x02};
// Data port. The read of 0x71 answers 0xE9 under QEMU, and (0xE9 AND 0xEF)
// OR 0x01 writes 0xE9 back.
Bytes StartData(uint8_t count) {
  return {0x07, 0xE9, count, 0x00, 0xC0, count, 0x00, 0x02};
}

struct WatchdogCase {
  const char* name;
  uint8_t enable;  // Setup byte 345
  uint8_t count;   // Setup byte 348
  bool signal;     // whether the signal image is loaded after the driver
  Bytes index_port;
  Bytes data_port;
};

const WatchdogCase kCases[] = {
    {"OnStartsWithTheCountThenStopsAtTheSignal", 1, 0x5A, true,
     Concat({kStopIndex, kStartIndex, kStopIndex}),
     Concat({kStopData, StartData(0x5A), kStopData})},
    {"AnyNonzeroEnableCounts", 0x80, 0x03, true, Concat({kStopIndex, kStartIndex, kStopIndex}),
     Concat({kStopData, StartData(0x03), kStopData})},
    {"OffOnlyStops", 0, 0x5A, true, Concat({kStopIndex, kStopIndex}),
     Concat({kStopData, kStopData})},
    {"WithoutTheSignalKeepsRunning", 1, 0xC3, false, Concat({kStopIndex, kStartIndex}),
     Concat({kStopData, StartData(0xC3)})},
};

void PrintTo(const WatchdogCase& c, std::ostream* out) {
  *out << c.name;
}

class WatchdogDxeUnderOvmf : public OvmfTest<WatchdogCase> {};

// Writes the sequences to the Super I/O ports.
TEST_P(WatchdogDxeUnderOvmf, SuperIoSequences) {
  const WatchdogCase& c = GetParam();
  Bytes setup(kSetupSize, 0);
  setup[345] = c.enable;
  setup[348] = c.count;

  OvmfMachine machine({ShippedImage("WatchdogDxe.efi"), TestImage("DxeSignalInstallerDxe.efi")},
                      {});
  std::vector<std::string> commands = {SetSetup(setup), Load("WatchdogDxe.efi")};
  if (c.signal) commands.push_back(Load("DxeSignalInstallerDxe.efi"));
  RunResult run = machine.Boot(commands);

  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;
  EXPECT_EQ(LoadStatus(run.serial, "WatchdogDxe.efi"), "Success");
  if (c.signal) {
    EXPECT_EQ(LoadStatus(run.serial, "DxeSignalInstallerDxe.efi"), "Success");
  }
  EXPECT_THAT(run.index_port, ::testing::ElementsAreArray(c.index_port));
  EXPECT_THAT(run.data_port, ::testing::ElementsAreArray(c.data_port));
}

INSTANTIATE_TEST_SUITE_P(, WatchdogDxeUnderOvmf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware::testing
