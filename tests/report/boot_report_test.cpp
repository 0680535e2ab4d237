// The report of whole boots of the real images: what each module's calls
// changed, and a boot that finds a display, records it and resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "tests/test_images.h"
#include "tools/boardsim/report/summary.h"

namespace boardsim {
namespace {

// Boots a board with the test images, prints its summary into a string and checks that text. Each
// test boots its own board, with the default Setup variable stored before the boot unless told
// otherwise. Under then cuts one block out of the report by its indentation, and the tests compare
// it line by line in order, or look for single lines with Has. Lines that stand alone, such as how
// the boot ended, are searched for in the whole report.
std::string BootAndReport(board::BoardOptions options = {}, bool setup = true) {
  options.image_dir = TestImages();
  board::Board board(options);
  if (setup) {
    board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                          {board::kSetupAttributes, board::DefaultSetup()});
  }
  board.Boot();
  std::ostringstream out;
  PrintSummary(out, board);
  return out.str();
}

// The line must hold some text: an empty or all-space one gives npos instead of a count.
size_t IndentOf(std::string_view line) {
  return line.find_first_not_of(' ');
}

// The lines indented under the first line that holds `header`.
std::vector<std::string> Under(const std::string& report, std::string_view header) {
  std::istringstream lines(report);
  std::vector<std::string> block;
  // Empty until the header is found; from then on it is the depth that every line of the block
  // must exceed.
  std::optional<size_t> indent;
  for (std::string line; std::getline(lines, line);) {
    if (indent) {
      if (IndentOf(line) <= *indent) break;
      block.push_back(line.substr(IndentOf(line)));
    } else if (line.find(header) != std::string::npos) {
      indent = IndentOf(line);
    }
  }
  // A missing header fails the test and returns an empty block. ASSERT_TRUE would not compile
  // here, as it needs a function returning void.
  EXPECT_TRUE(indent.has_value()) << "no '" << header << "' in\n" << report;
  return block;
}

bool Has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(BootReportTest, DefaultBootShowsWhatEachModuleChanged) {
  std::string report = BootAndReport();

  std::vector<std::string> watchdog =
      Under(report, "WatchdogDxe: WatchdogDxeEntry returned EFI_SUCCESS, 31 accesses");
  // The 31 accesses come down to eleven lines, because the key bytes fold into one line and
  // choosing a register shows only in the write that follows. A write of the value already held
  // still appears, as unchanged.
  EXPECT_EQ(watchdog, (std::vector<std::string>{
                          "SIO entered configuration mode",
                          "SIO dev 7 reg 0x72 (watchdog mode): 0xc0 -> 0x20",
                          "SIO left configuration mode",
                          "SIO entered configuration mode",
                          "SIO dev 7 reg 0x71 (watchdog control): 0x01 unchanged",
                          "SIO dev 7 reg 0x73 (watchdog count): 0x78 -> 0xb4",
                          "SIO dev 7 reg 0x74 (watchdog count high): 0x00 unchanged",
                          "SIO dev 7 reg 0x72 (watchdog mode): 0x20 -> 0xc0",
                          "SIO dev 7 reg 0x73 (watchdog count): 0xb4 unchanged",
                          "SIO dev 7 reg 0x74 (watchdog count high): 0x00 unchanged",
                          "SIO left configuration mode",
                      }));

  // Nothing answers behind the bridge, so the deeper bridges' writes land nowhere.
  std::vector<std::string> display =
      Under(report, "DisplayDetectDxe: DisplayDetectDxeEntry returned EFI_SUCCESS, 11 accesses");
  // Register 0x18 holds the primary, secondary and subordinate bus from the lowest byte up:
  // 0x00020100 is primary 0, secondary 1, subordinate 2. The subordinate number of 00:02.1 grows
  // step by step so that accesses to buses 2 and 3 can pass it, and ends back at zero.
  EXPECT_EQ(display, (std::vector<std::string>{
                         "PCI 00:02.1 reg 0x18 (bus numbers): 0x00000000 -> 0x00010100",
                         "PCI 00:02.1 reg 0x18 (bus numbers): 0x00010100 -> 0x00020100",
                         "PCI 01:00.0 reg 0x18 (bus numbers) <- 0x00020201, nothing there",
                         "PCI 00:02.1 reg 0x18 (bus numbers): 0x00020100 -> 0x00030100",
                         "PCI 01:00.0 reg 0x18 (bus numbers) <- 0x00030201, nothing there",
                         "PCI 02:00.0 reg 0x18 (bus numbers) <- 0x00030302, nothing there",
                         "PCI 00:02.1 reg 0x18 (bus numbers): 0x00030100 -> 0x00000000",
                     }));

  std::vector<std::string> thermal = Under(report, "ThermalLimitDxe: ApplyThermalLimit");
  EXPECT_TRUE(Has(thermal, "PCI 00:18.3 reg 0x66 (thermal-limit code): 0x00 -> 0x56")) << report;
  EXPECT_TRUE(Has(thermal, "PCI 00:18.3 reg 0x64 (thermal-limit enable): 0x00 -> 0x01"));

  EXPECT_EQ(report.find("Setup changed"), std::string::npos) << report;
  EXPECT_NE(report.find("  Ended: completed\n"), std::string::npos);
}

TEST(BootReportTest, DisplayOnBusOneIsRecordedInSetupAndResets) {
  std::string report = BootAndReport({.pci_layout = {.endpoint_bus = 1}});

  std::vector<std::string> detect =
      Under(report, "DisplayDetectDxe: DisplayDetectDxeEntry did not return, 5 accesses");
  // With the endpoint on bus 1 the range is never widened. The bridge goes back to zero before the
  // variable is written, and the reset comes last.
  EXPECT_EQ(detect, (std::vector<std::string>{
                        "PCI 00:02.1 reg 0x18 (bus numbers): 0x00000000 -> 0x00010100",
                        "PCI 00:02.1 reg 0x18 (bus numbers): 0x00010100 -> 0x00000000",
                        "variable Setup written, 361 bytes",
                        "reset control (0xCF9) <- 0x06",
                    }));
  EXPECT_EQ(Under(report, "Setup changed:"),
            (std::vector<std::string>{"262 DisplayDevicePresent: 0x00 -> 0x01"}));
  EXPECT_NE(report.find("  Ended: reset by DisplayDetectDxe in DisplayDetectDxeEntry\n"),
            std::string::npos)
      << report;
}

// PEI images return 32-bit statuses, DXE drivers 64-bit ones.
TEST(BootReportTest, FailedCallsShowTheirStatusByName) {
  // A 32-bit status marks an error in bit 31, a 64-bit one in bit 63. The low bits are 9, the code
  // of EFI_OUT_OF_RESOURCES.
  constexpr uint64_t kIa32OutOfResources = 0x80000009;
  std::string report =
      BootAndReport({.pei_faults = {{"AllocatePool", 1, kIa32OutOfResources}}}, /*setup=*/false);
  // The newline right after the status makes the match fail if an access count follows it, as in
  // the first test's headers.
  EXPECT_NE(report.find("pei  BoardTablePei: BoardTablePeiEntry returned EFI_OUT_OF_RESOURCES\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("dxe  WatchdogDxe: WatchdogDxeEntry returned EFI_NOT_FOUND\n"),
            std::string::npos);
}

}  // namespace
}  // namespace boardsim
