// The three PEI modules as files in the PEI volume of Debian's 32-bit OVMF,
// dispatched by its PEI core by their dependency expressions, next to two
// test PEIMs that play the platform-table service and the OEM hook caller.
// What each boot writes must be what the virtual board does with the same
// images and the same "Setup": WatchdogPei's Super I/O bytes, the patched
// working copies of the tables and the hook caller's records.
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

// Where the test PEIMs write what they hold at the end of PEI.
constexpr uint16_t kTableDumpPort = 0x4E0;
constexpr uint16_t kRecordDumpPort = 0x4E1;

const std::vector<std::string> kPeiModules = {"WatchdogPei", "BoardTablePei", "OemHookPei"};

struct PeiCase {
  const char* name;
  Bytes setup;
};

Bytes SetupWith(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Bytes setup(kSetupSize, 0);
  for (const auto& [offset, value] : bytes) setup[offset] = value;
  return setup;
}

const PeiCase kCases[] = {
    // The watchdog on with two counts; board options that set mode bits,
    // rewrite "$A80", "$A12" and "$A17" and every one-byte field; a clock
    // choice with timing values and manual values over them; the switch.
    {"OptionsOn", SetupWith({{345, 1}, {346, 0x3C}, {347, 0x78}, {226, 3}, {227, 5},    {228, 2},
                             {229, 1}, {230, 1},    {232, 1},    {234, 1}, {237, 0x21}, {238, 0x42},
                             {239, 7}, {240, 2},    {241, 1},    {263, 6}, {264, 1},    {266, 9},
                             {269, 4}, {272, 0x17}, {265, 2}})},
    // The watchdog off with counts that must not show; options that set
    // other bits or none; a clock without timing values, manual values
    // that are off, and the switch choice that writes 0.
    {"OptionsOff", SetupWith({{345, 0},
                              {346, 0x11},
                              {347, 0x22},
                              {226, 1},
                              {235, 1},
                              {239, 255},
                              {263, 2},
                              {264, 2},
                              {266, 9},
                              {265, 1}})},
};

void PrintTo(const PeiCase& c, std::ostream* out) {
  *out << c.name;
}

void ExpectLikeTheBoard(const RunResult& run, const std::optional<Bytes>& setup) {
  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;
  const BoardRun board = RunOnBoard(kPeiModules, setup);
  // Every module has something to compare: at least the stops, the whole
  // table set, both whole records.
  ASSERT_FALSE(board.index_port.empty());
  ASSERT_FALSE(board.tables.empty());
  ASSERT_EQ(board.oem_records.size(), 64u + 48u);
  EXPECT_THAT(run.index_port, ::testing::ElementsAreArray(board.index_port)) << "WatchdogPei";
  EXPECT_THAT(run.data_port, ::testing::ElementsAreArray(board.data_port)) << "WatchdogPei";
  // Table by table, so that a difference names its table.
  const TableCopies tables = TablesFromDump(run.test_ports.at(kTableDumpPort));
  for (const auto& [key, hex] : board.tables) {
    EXPECT_EQ(tables.contains(key) ? tables.at(key) : "(missing)", hex) << "BoardTablePei " << key;
  }
  EXPECT_EQ(tables.size(), board.tables.size()) << "BoardTablePei";
  EXPECT_THAT(run.test_ports.at(kRecordDumpPort), ::testing::ElementsAreArray(board.oem_records))
      << "OemHookPei";
}

class PeiModulesUnderOvmf : public OvmfTest<PeiCase> {
 protected:
  void SetUp() override {
    OvmfTest<PeiCase>::SetUp();
    if (auto missing = MissingFirmware(Ovmf32WithPeims())) {
      GTEST_SKIP() << "the 32-bit OVMF with our PEI modules is not built: " << *missing;
    }
  }
};

// The first boot finds no "Setup" (the shell stores it after PEI); the
// second boot reads it.
TEST_P(PeiModulesUnderOvmf, DoWhatTheVirtualBoardDoesWithoutAndWithSetup) {
  const PeiCase& c = GetParam();
  OvmfMachine machine(Ovmf32WithPeims(), {}, {}, {kTableDumpPort, kRecordDumpPort});

  const RunResult first = machine.Boot({SetSetup(c.setup)});
  {
    SCOPED_TRACE("without Setup");
    ExpectLikeTheBoard(first, std::nullopt);
  }
  const RunResult second = machine.Boot({});
  {
    SCOPED_TRACE("with Setup");
    ExpectLikeTheBoard(second, c.setup);
  }
}

INSTANTIATE_TEST_SUITE_P(, PeiModulesUnderOvmf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware::testing
