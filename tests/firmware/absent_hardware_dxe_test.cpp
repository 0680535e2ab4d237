// ThermalLimitDxe and SleepHandlerSmm inside OVMF, a machine without the
// Framework SMM base protocol and without the board's thermal control: each
// entry returns its status to the shell and the machine still powers off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_test_support.h"
#include "uefi_shell.h"

namespace firmware::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The status of the image's entry as the shell reported it. An entry that
// fails makes the shell print "Image 'FS0:\X.efi' error in StartImage:
// Not Found" instead of the "loaded at" line that LoadStatus reads.
std::string EntryStatus(const std::string& serial, std::string_view image) {
  std::string loaded = LoadStatus(serial, image);
  if (!loaded.empty()) return loaded;
  static const std::regex kEscape("\x1b\\[[0-9;]*[A-Za-z]");
  const std::string text = std::regex_replace(serial, kEscape, "");
  std::string name;
  for (char c : image) name += c == '.' ? std::string("\\.") : std::string(1, c);
  const std::regex kFailed(R"(Image 'FS0:\\)" + name + R"(' error in StartImage: ([^\r\n]*))");
  std::smatch match;
  return std::regex_search(text, match, kFailed) ? match[1].str() : std::string();
}

struct LoadCase {
  const char* name;
  const char* image;
  std::vector<std::string> extra;  // images loaded after it, and their setup
  uint8_t thermal_mode;            // Setup byte 278
  const char* status;              // what the shell reports for the entry
};

const LoadCase kCases[] = {
    {"ThermalLimitWaitsForTheSignal", "ThermalLimitDxe.efi", {}, 1, "Success"},
    {"ThermalLimitProgramsAbsentHardware",
     "ThermalLimitDxe.efi",
     {"DxeSignalInstallerDxe.efi"},
     1,
     "Success"},
    {"ThermalLimitSwitchesOffAbsentHardware",
     "ThermalLimitDxe.efi",
     {"DxeSignalInstallerDxe.efi"},
     2,
     "Success"},
    {"SleepHandlerFindsNoSmmBase", "SleepHandlerSmm.efi", {}, 0, "Not Found"},
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class AbsentHardwareUnderOvmf : public OvmfTest<LoadCase> {};

// The entry returns its status and the machine goes on.
TEST_P(AbsentHardwareUnderOvmf, MachineGoesOn) {
  const LoadCase& c = GetParam();
  Bytes setup(kSetupSize, 0);
  setup[278] = c.thermal_mode;
  setup[279] = 100;

  OvmfMachine machine({ShippedImage("ThermalLimitDxe.efi"), ShippedImage("SleepHandlerSmm.efi"),
                       TestImage("DxeSignalInstallerDxe.efi")},
                      {});
  std::vector<std::string> commands = {SetSetup(setup), Load(c.image)};
  for (const std::string& image : c.extra) commands.push_back(Load(image));
  RunResult run = machine.Boot(commands);

  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;
  EXPECT_EQ(EntryStatus(run.serial, c.image), c.status) << run.serial;
  for (const std::string& image : c.extra) {
    EXPECT_EQ(LoadStatus(run.serial, image), "Success") << run.serial;
  }
  EXPECT_THAT(run.index_port, ::testing::IsEmpty());
  EXPECT_THAT(run.data_port, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, AbsentHardwareUnderOvmf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware::testing
