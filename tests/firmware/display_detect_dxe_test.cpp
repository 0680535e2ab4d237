// DisplayDetectDxe inside OVMF: real PCI enumeration behind a root port at
// 0:2.1, OVMF's own variable store, and a real reset through 0xCF9.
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

constexpr size_t kDisplayPresent = 262;

// OVMF leaves the root port's bus numbers at 0 (function 0 of device 2 is
// empty), which is the state the driver's walk starts from on the board.
const std::vector<std::string> kRootPort = {
    "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x2.0x1,chassis=1"};
const std::vector<std::string> kRootPortWithDisplay = {
    "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x2.0x1,chassis=1", "-device", "VGA,bus=rp1"};

struct DisplayCase {
  const char* name;
  std::vector<std::string> devices;
  uint8_t recorded;  // Setup byte 262 before the first boot
  uint8_t found;     // what it must hold after the reset
};

const DisplayCase kCases[] = {
    {"DisplayAppearsAndIsRecorded", kRootPortWithDisplay, 0, 1},
    {"DisplayDisappearsAndIsRecorded", kRootPort, 1, 0},
};

// Every byte distinct from its neighbours, so that a write of anything but
// the flag shows.
Bytes SetupPattern(uint8_t flag) {
  Bytes setup(kSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[kDisplayPresent] = flag;
  return setup;
}

void PrintTo(const DisplayCase& c, std::ostream* out) {
  *out << c.name;
}

class DisplayDetectDxeUnderOvmf : public OvmfTest<DisplayCase> {};

// Records the change, resets once, then goes on.
TEST_P(DisplayDetectDxeUnderOvmf, RecordsAndResetsOnce) {
  const DisplayCase& c = GetParam();
  OvmfMachine machine({ShippedImage("DisplayDetectDxe.efi")}, c.devices);

  RunResult changed =
      machine.Boot({SetSetup(SetupPattern(c.recorded)), Load("DisplayDetectDxe.efi")});
  ASSERT_EQ(changed.ending, Ending::kReset) << changed.serial << changed.qemu_log;

  RunResult agreed = machine.Boot({DumpSetup(), Load("DisplayDetectDxe.efi"), DumpSetup()});
  ASSERT_EQ(agreed.ending, Ending::kPowerOff) << agreed.serial << agreed.qemu_log;
  EXPECT_EQ(LoadStatus(agreed.serial, "DisplayDetectDxe.efi"), "Success");
  std::vector<DumpedVariable> dumps = DumpedVariables(agreed.serial);
  ASSERT_EQ(dumps.size(), 2u) << agreed.serial;
  for (const DumpedVariable& dump : dumps) {
    EXPECT_EQ(dump.attributes, "NV+RT+BS");
    EXPECT_THAT(dump.bytes, ::testing::ElementsAreArray(SetupPattern(c.found))) << agreed.serial;
  }
}

INSTANTIATE_TEST_SUITE_P(, DisplayDetectDxeUnderOvmf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware::testing
