// boardsim's view of the board table set: the listing of the published set,
// the patched fields in the summary, and the working copies in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

Outcome Boardsim(const std::string& arguments, const std::filesystem::path& dir) {
  return RunBoardsim(arguments, dir / "stderr.txt");
}

std::filesystem::path Scratch() {
  return ScratchDir("boardsim-tables");
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BoardsimTables, ListsThePublishedSetFromTheImage) {
  auto dir = Scratch();
  Outcome run = Boardsim("tables", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  // Each line with its bytes as text; whole lines of zeros folded into one.
  EXPECT_TRUE(
      Contains(run.out,
               "#1 $CPM  variant 0x0  attributes 0x0f  size 114\n"
               "  0000: 24 43 50 4d 72 00 00 00 00 00 00 00 0f 00 00 00  |$CPMr...........|\n"
               "  0010: 54 61 76 72 69 6e 65 00 00 00 00 00 00 00 00 00  |Tavrine.........|\n"
               "  0020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
               "  0030: ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
               "  0040-005f: all zero\n"
               "  0060: 00 00 00 00 00 00 00 00 a4 00 00 00 00 00 00 00  |................|\n"
               "  0070: 00 00                                            |..|\n"))
      << run.out;
  EXPECT_TRUE(
      Contains(run.out,
               "  0010: 02 00 00 00 00 00 00 00 00 00 00 00 01 00 ff 00  |................|\n"
               "  0020-007f: all zero\n"
               "#4 $A02"));
  EXPECT_TRUE(Contains(run.out, "#14 $A17  variant 0x2  attributes 0x0f  size 208\n"));
  EXPECT_TRUE(
      Contains(run.out,
               "#31 $AB0  variant 0x0  attributes 0x01  size 20\n"
               "  0000: 24 41 42 30 14 00 00 00 00 00 00 00 01 00 00 00  |$AB0............|\n"
               "  0010: 05 40 0c e0                                      |.@..|\n"));
  std::istringstream lines(run.out);
  int tables = 0;
  for (std::string line; std::getline(lines, line);) tables += line.starts_with("#");
  EXPECT_EQ(tables, 31);

  Outcome bad = Boardsim("tables --images " + (dir / "none").string(), dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Contains(bad.err, "no image directory"));
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_EQ(bad.out, "");
  std::filesystem::remove_all(dir);
}

// The listing follows each table with the lines that the module's patching
// from the given Setup changed in the service's copy: the default record
// patches only $CPM; b[10] = 1 moves one byte of it, b[15] = 1 sets $A80
// byte 16, b[8] = 1 and b[9] = 0 rewrite $A17. A bad option is one line.
TEST(BoardsimTables, SetupOptionsChangeThePatchedBytesShown) {
  auto dir = Scratch();
  const std::string cpm_default =
      "  0070: 00 00                                            |..|\n"
      "  patched from Setup:\n"
      "  0060: 00 00 00 00 00 00 00 04 01 00 00 00 01 04 00 00  |................|\n"
      "#2 $A00";
  Outcome plain = Boardsim("tables", dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(Contains(plain.out, cpm_default)) << plain.out;
  EXPECT_EQ(plain.out.find("patched from Setup:"), plain.out.rfind("patched from Setup:"));

  Outcome set = Boardsim("tables --set 234=1 --set 235=0 --set 241=1", dir);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_FALSE(Contains(set.out, cpm_default));
  EXPECT_TRUE(
      Contains(set.out,
               "  patched from Setup:\n"
               "  0060: 00 00 00 00 00 00 00 04 01 00 01 00 01 04 00 00  |................|\n"))
      << set.out;
  EXPECT_TRUE(
      Contains(set.out,
               "  patched from Setup:\n"
               "  0010: 01 05 ff 00 0b 00 00 00 00 0a 05 00 00 10 01 05  |................|\n"))
      << set.out;
  EXPECT_TRUE(
      Contains(set.out,
               "  patched from Setup:\n"
               "  0010: 00 ff 00 ff 09 03 04 00 00 00 00 00 01 ff 04 ff  |................|\n"))
      << set.out;

  // The same record from a store file, as a boot would find it.
  Outcome stored = Boardsim(
      "boot --quiet --set 234=1 --set 235=0 --set 241=1 --variables " + (dir / "nv.json").string(),
      dir);
  ASSERT_EQ(stored.status, 0) << stored.err;
  Outcome from_store = Boardsim("tables --variables " + (dir / "nv.json").string(), dir);
  ASSERT_EQ(from_store.status, 0) << from_store.err;
  EXPECT_EQ(from_store.out, set.out);

  // Without Setup the module patches from defaults of its own, and the
  // heading does not claim Setup did it.
  Outcome none = Boardsim("tables --no-setup", dir);
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_FALSE(Contains(none.out, "patched from Setup:")) << none.out;
  EXPECT_TRUE(Contains(none.out, "  patched without Setup:\n")) << none.out;

  Outcome bad = Boardsim("tables --set ThermalLimitValue=256", dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Contains(bad.err, "--set ThermalLimitValue=256: ")) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_EQ(bad.out, "");
  std::filesystem::remove_all(dir);
}

TEST(BoardsimTables, BootShowsThePatchedFieldsAndKeepsTheCopies) {
  auto dir = Scratch();
  auto state = dir / "state.json";
  // b[8] = 1 and b[9] = 0 rewrite "$A17"; b[15] = 1 sets "$A80" bit 0.
  Outcome run =
      Boardsim("boot --set 234=1 --set 235=0 --set 241=1 --state-out " + state.string(), dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "  Platform-table service's working copies:\n"
                       "    $CPM bytes 99-109: 00 00 00 00 04 01 00 01 00 01 04\n"
                       "    $A80 byte 16: 0x01\n"
                       "    $A12 key 0x12: 0x01, key 0x0c: 0x01\n"
                       "    $A17: rewritten\n"))
      << run.out;
  nlohmann::json tables = nlohmann::json::parse(Slurp(state))["tables"];
  EXPECT_EQ(tables.size(), 31u);
  EXPECT_EQ(tables["$A17/1"].get<std::string>().substr(32, 24), "00ff00ff0903040000000000");
  EXPECT_EQ(tables["$A17/2"].get<std::string>().substr(32, 24), "000100010907000000000000");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace boardsim::testing
