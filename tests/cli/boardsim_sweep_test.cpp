// `boardsim sweep`: one boot per value, grouped where the modules did the
// same, with what differs from the first value's run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

class BoardsimSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-sweep"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }
  // The table without the first line, which gives the time taken.
  static std::string Table(const std::string& out) { return out.substr(out.find('\n') + 1); }

  std::filesystem::path dir_;
};

TEST_F(BoardsimSweepTest, WatchdogEnableChangesOnlyTheWatchdogModules) {
  Outcome run = Boardsim("sweep WatchdogEnable --values 0,1");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Table(run.out),
            "WatchdogEnable  ended      WatchdogPei                                          "
            "                   WatchdogDxe\n"
            "0               completed  20 accesses                                          "
            "                   20 accesses\n"
            "1               completed  accesses: 44 in place of 2, from SIO dev 7 reg 0x71 "
            "(watchdog control)  accesses: 21 in place of 0, from SIO dev 7 reg 0x71 (watchdog "
            "control)\n");
}

// Every value of the mode, on one and on two jobs: the same table, with the
// values that do nothing folded into one row.
TEST_F(BoardsimSweepTest, ThermalLimitModeOverAllValues) {
  Outcome one = Boardsim("sweep ThermalLimitMode --values all --set ThermalLimitValue=52");
  Outcome two = Boardsim("sweep ThermalLimitMode --values all --set ThermalLimitValue=52 --jobs 2");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(one.out.find("ThermalLimitMode over 256 values, 256 boots"), std::string::npos);
  EXPECT_EQ(Table(one.out),
            "ThermalLimitMode  ended      ThermalLimitDxe\n"
            "0                 completed  0 accesses\n"
            "1                 completed  accesses: 6 in place of 0, from PCI 00:18.3 reg 0x66 "
            "(thermal-limit code) -> 0x00\n"
            "2                 completed  accesses: 2 in place of 0, from PCI 00:18.3 reg 0x64 "
            "(thermal-limit enable) -> 0x00\n"
            "3..255 (253)      completed  =\n");
  EXPECT_EQ(Table(two.out), Table(one.out));
}

// Every kind of effect shows on the shipped images: in a module's cell,
// named by kind, or in a column of its own for what the boots left.
TEST_F(BoardsimSweepTest, EveryKindOfEffectShowsWhereItDiffers) {
  struct Case {
    std::string field;
    std::string column;
    std::string cell;
  };
  for (const Case& c : {
           Case{"WatchdogEnable", "WatchdogPei",
                "accesses: 44 in place of 2, from SIO dev 7 reg 0x71 (watchdog control)"},
           Case{"DisplayDevicePresent", "SioPowerPolicyDxe",
                "calls+variables: 19 fewer, from GetVariable Setup: EFI_SUCCESS"},
           Case{"DisplayDevicePresent", "ended", "reset"},
           Case{"SioMarkerMirror", "SioPowerPolicyDxe",
                "variables: 1 in place of 1, from variable Setup written, 361 bytes"},
           Case{"SioMarkerMirror", "Setup", "350 SioMarkerMirror: 0x01 -> 0x00"},
           Case{"BoardOptionBlock[0]", "tables",
                "$CPM bytes 99-109: 08 00 00 00 04 01 00 00 00 01 04"},
           Case{"MemClockChoice", "OEM records",
                "after: clock 400 MHz, timing [0 0 0 0 0 0 0 0 0], switch 0"},
       }) {
    Outcome run = Boardsim("sweep '" + c.field + "' --values 0,1");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string table = Table(run.out);
    std::string header = table.substr(0, table.find('\n'));
    std::string row = table.substr(table.find("\n1 ") + 1);
    EXPECT_NE(header.find("  " + c.column), std::string::npos) << c.field << "\n" << table;
    EXPECT_NE(row.find("  " + c.cell), std::string::npos) << c.field << "\n" << table;
    EXPECT_EQ(table.find("No effect"), std::string::npos) << c.field << "\n" << table;
  }
}

// Only a field that changed nothing at all has no effect, and where its
// reader had no chance to act the table names the option that gives it one.
TEST_F(BoardsimSweepTest, NoEffectOnlyWhereNothingDiffered) {
  Outcome hidden = Boardsim("sweep S3EventChoice --values 0,1");
  Outcome raised = Boardsim("sweep S3EventChoice --values 0,1 --event s3");
  Outcome none = Boardsim("sweep 'ManualTimingValues[0]' --values 0,1");
  for (const Outcome* run : {&hidden, &raised, &none}) ASSERT_EQ(run->status, 0) << run->err;
  EXPECT_TRUE(hidden.out.ends_with(
      "No effect in this scenario: every module did the same for every value.\n"
      "SleepHandlerSmm reads S3EventChoice in its SMI handlers and no SMI was raised: add "
      "--event s3 (or s4, s5, power-button).\n"))
      << hidden.out;
  EXPECT_EQ(raised.out.find("No effect"), std::string::npos) << raised.out;
  EXPECT_NE(raised.out.find("SleepHandlerSmm"), std::string::npos) << raised.out;
  EXPECT_TRUE(none.out.ends_with(
      "\nNo effect in this scenario: every module did the same for every value.\n"))
      << none.out;
}

// --json gives every run, unfolded, with the same decoded differences as
// the table, one object per field.
TEST_F(BoardsimSweepTest, JsonGivesEveryRunOfEveryField) {
  Outcome run = Boardsim("sweep WatchdogEnable ThermalLimitMode --values 0,1,2 --json");
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json sweeps = nlohmann::json::parse(run.out);
  ASSERT_EQ(sweeps.size(), 2u);
  EXPECT_EQ(sweeps[0]["field"], "WatchdogEnable");
  EXPECT_EQ(sweeps[1]["field"], "ThermalLimitMode");
  const nlohmann::json& runs = sweeps[0]["runs"];
  ASSERT_EQ(runs.size(), 3u) << "values with the same outcome stay apart";
  EXPECT_EQ(runs[0]["value"], 0);
  EXPECT_EQ(runs[0]["ended"], nlohmann::json::array({"completed"}));
  EXPECT_EQ(runs[0]["images"]["WatchdogPei"],
            nlohmann::json::parse(R"({"accesses": 20, "difference": "="})"));
  EXPECT_EQ(runs[1]["images"]["WatchdogPei"]["difference"],
            "accesses: 44 in place of 2, from SIO dev 7 reg 0x71 (watchdog control)");
  EXPECT_EQ(runs[2]["images"]["WatchdogPei"], runs[1]["images"]["WatchdogPei"]);
  EXPECT_FALSE(runs[0].contains("fault"));
}

// Several fields: one table each, in the order named, each as it would be
// alone.
TEST_F(BoardsimSweepTest, SeveralFieldsGiveOneTableEach) {
  Outcome both = Boardsim("sweep WatchdogEnable ThermalLimitMode --values 0,1");
  Outcome thermal = Boardsim("sweep ThermalLimitMode --values 0,1");
  ASSERT_EQ(both.status, 0) << both.err;
  size_t second = both.out.find("\nThermalLimitMode over 2 values");
  ASSERT_NE(second, std::string::npos) << both.out;
  EXPECT_TRUE(both.out.starts_with("WatchdogEnable over 2 values")) << both.out;
  EXPECT_EQ(Table(both.out.substr(second + 1)), Table(thermal.out));
}

TEST_F(BoardsimSweepTest, BadFieldOrValuesAreBadInput) {
  for (std::string arguments :
       {"sweep Bogus", "sweep ThermalLimitMode Bogus --values 0", "sweep all Bogus",
        "sweep 278 --values 1,x", "sweep 278 --values 256", "sweep 278 --no-setup",
        "sweep 361 --values 1", "sweep 278 --values 1,", "sweep 278 --values ,1",
        "sweep 278 --values ''", "sweep 278 --instruction-budget 0"}) {
    Outcome run = Boardsim(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << arguments << run.err;
  }
}

}  // namespace
}  // namespace boardsim::testing
