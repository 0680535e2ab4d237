// --table-byte and the scenario key table_bytes: working copies that start
// from bytes of their own, so that BoardTablePei's patching shows which bits
// it keeps; the values go into a saved scenario and come back from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

class TableByteTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-table-byte"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }
  // One byte of a working copy in the state file.
  int StateByte(const std::string& state, const std::string& key, size_t offset) const {
    std::string hex = nlohmann::json::parse(Slurp(Path(state)))["tables"][key];
    return std::stoi(hex.substr(2 * offset, 2), nullptr, 16);
  }

  std::filesystem::path dir_;
};

// Byte 109 gains bit 2 and keeps the rest, $A80 byte 16 gains bit 0, byte 103
// is stored whole, the first "$A17" entry's byte 1 becomes 0xFF and its twin
// keeps what it was given.
TEST_F(TableByteTest, SeededBytesShowWhatThePatchKeeps) {
  const std::string options =
      "--module BoardTablePei --set 232=1 --set 234=1 --set 235=0 --set 241=1 "
      "--table-byte '$CPM:109=0xa1' --table-byte '$CPM:0x67=0xf0' --table-byte '$A80:16=0x5a' "
      "--table-byte '$A17/1:17=0x03' --table-byte '$A17/2:17=0x03'";
  Outcome boot = Boardsim("boot " + options + " --state-out " + Path("a.json") +
                          " --save-scenario " + Path("saved.json"));
  ASSERT_EQ(boot.status, 0) << boot.err;
  EXPECT_EQ(StateByte("a.json", "$CPM", 109), 0xA5);
  EXPECT_EQ(StateByte("a.json", "$CPM", 103), 0x0F);
  EXPECT_EQ(StateByte("a.json", "$A80", 16), 0x5B);
  EXPECT_EQ(StateByte("a.json", "$A17/1", 17), 0xFF);
  EXPECT_EQ(StateByte("a.json", "$A17/2", 17), 0x03);
  EXPECT_NE(boot.out.find("$A80 byte 16: 0x5b\n"), std::string::npos) << boot.out;

  nlohmann::json saved = nlohmann::json::parse(Slurp(Path("saved.json")));
  EXPECT_EQ(saved["table_bytes"].size(), 5u);
  Outcome run = Boardsim("run " + Path("saved.json") + " --state-out " + Path("b.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, boot.out);
  EXPECT_EQ(Slurp(Path("b.json")), Slurp(Path("a.json")));
}

// A seed is the copy's starting point: bytes no rule changes are not
// reported as a rewrite.
TEST_F(TableByteTest, SeedAloneIsNoRewrite) {
  Outcome boot = Boardsim("boot --module BoardTablePei --table-byte '$A17/1:17=0x03'");
  ASSERT_EQ(boot.status, 0) << boot.err;
  EXPECT_NE(boot.out.find("$A17: not rewritten\n"), std::string::npos) << boot.out;
}

TEST_F(TableByteTest, RefusesWhatItCannotPlace) {
  struct Case {
    std::string value;
    std::string says;
  };
  for (const Case& c : {
           Case{"'$CPM=1'", "--table-byte $CPM=1: not SIG:OFFSET=VALUE"},
           Case{"'$CP:1=1'", "--table-byte $CP:1=1: expected a table's four-character signature"},
           Case{"'$A17/:1=1'", "expected a table's four-character signature"},
           Case{"'$A17/z:1=1'", "--table-byte $A17/z:1=1: '0xz' is not a number"},
           Case{"'$CPM:65536=1'", "--table-byte $CPM:65536=1: 65536 is out of range"},
           Case{"'$CPM:99=0x100'", "--table-byte $CPM:99=0x100: 0x100 is out of range"},
           Case{"'$CPM:99='", "--table-byte $CPM:99=: '' is not a number"},
       }) {
    Outcome boot = Boardsim("boot --table-byte " + c.value);
    EXPECT_EQ(boot.status, 2) << c.value;
    EXPECT_NE(boot.err.find(c.says), std::string::npos) << c.value << " -> " << boot.err;
  }
  std::string file = Path("bad.json");
  for (const auto& [json, says] :
       {std::pair<std::string, std::string>{R"({"table_bytes": "$CPM:99=1"})",
                                            "/table_bytes: expected an array of strings"},
        {R"({"table_bytes": ["$CPM:99=1", "$CPM:99"]})", "/table_bytes/1: not SIG:OFFSET=VALUE"}}) {
    std::ofstream(file) << json;
    Outcome run = Boardsim("run " + file);
    EXPECT_EQ(run.status, 2) << json;
    EXPECT_NE(run.err.find(file + ": " + says), std::string::npos) << json << " -> " << run.err;
  }
}

}  // namespace
}  // namespace boardsim::testing
