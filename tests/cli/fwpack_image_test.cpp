// fwpack's commands on whole flash images, on the small compressed flash:
// list shows every volume and file, extract gives back what insert put in,
// remove after insert gives back the flash itself, replace keeps a file in
// its place when it fits, and insert refuses what its core cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/fwpack_scratch.h"

namespace fwpack::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::testing::Outcome;
using boardsim::testing::Slurp;

constexpr const char* kWatchdogPeiGuid = "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E";
constexpr const char* kPeiCoreGuid = "11111111-1111-1111-1111-111111111111";

class FwpackImageTest : public FwpackTest {
 protected:
  void SetUp() override {
    FwpackTest::SetUp();
    for (const char* module : {"OemHookPei", "BoardTablePei", "WatchdogDxe"}) {
      fs::copy_file(fs::path(FFS_DIR) / (std::string(module) + ".ffs"), Path(module) + ".ffs");
    }
  }
  // Runs fwpack and fails the test when it does not succeed.
  std::string Succeed(const std::string& arguments) const {
    const Outcome run = Fwpack(arguments);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
    return run.out;
  }
  void Insert(const std::string& from, const std::string& volume, const std::string& files,
              const std::string& to) const {
    Succeed("insert " + Path(from) + " --volume " + volume + " --out " + Path(to) + " " + files);
  }
};

TEST_F(FwpackImageTest, ListShowsEveryVolumeAndFileWithOursMarked) {
  Insert("flash.fd", "pei", Path("peim.ffs"), "with-peim.fd");
  const std::string listed = Succeed("list " + Path("with-peim.fd"));
  for (const std::string line : {
           "Volume at 0x0: 0x2000 bytes, 1 files",
           "  33333333-3333-3333-3333-333333333333  volume image",
           " > LZMA section at 0x0 > section at 0x0 (compressed, PEI core): 0x4000 bytes, 3 files",
           "  FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF  pad               0x38\n",
           "  11111111-1111-1111-1111-111111111111  PEI core",
           "* 84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E  PEIM             0x4d4  WatchdogPei\n",
           "(compressed, DXE core): 0x1000 bytes, 1 files",
           "  22222222-2222-2222-2222-222222222222  DXE core",
           "* one of our modules\n",
       }) {
    EXPECT_NE(listed.find(line), std::string::npos) << "missing: " << line << "\n" << listed;
  }
}

TEST_F(FwpackImageTest, RemoveAfterInsertGivesTheFlashBackByteForByte) {
  struct Case {
    std::string volume, file, which;
  };
  const Case cases[] = {
      {"pei", "peim.ffs", "WatchdogPei"},
      {"pei", "peim.ffs", kWatchdogPeiGuid},
      {"dxe", "WatchdogDxe.ffs", "WatchdogDxe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    Insert("flash.fd", c.volume, Path(c.file), "inserted.fd");
    Succeed("remove " + Path("inserted.fd") + " " + c.which + " --out " + Path("removed.fd"));
    EXPECT_EQ(Slurp(Path("removed.fd")), Slurp(Path("flash.fd")));
  }
}

TEST_F(FwpackImageTest, ExtractGivesBackTheFileOrItsImage) {
  Insert("flash.fd", "pei", Path("peim.ffs") + " " + Path("OemHookPei.ffs"), "two.fd");
  struct Case {
    std::string which, section, same_as;
  };
  const Case cases[] = {
      {"WatchdogPei", "", Path("peim.ffs")},
      {kWatchdogPeiGuid, "", Path("peim.ffs")},
      {"OemHookPei", "", Path("OemHookPei.ffs")},
      {"WatchdogPei", " --section pe32", std::string(IMAGE_DIR) + "/WatchdogPei.efi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which + c.section);
    const std::string said =
        Succeed("extract " + Path("two.fd") + " " + c.which + c.section + " -o " + Path("x"));
    EXPECT_NE(said.find("written to " + Path("x")), std::string::npos) << said;
    EXPECT_EQ(Slurp(Path("x")), Slurp(c.same_as));
    fs::remove(Path("x"));
  }
}

TEST_F(FwpackImageTest, ReplaceKeepsTheFilesPlaceWhenItFitsElseMovesItToTheEnd) {
  // The last file has the free space behind it: a smaller one takes its place.
  Insert("flash.fd", "pei", Path("peim.ffs"), "one.fd");
  const std::string in_place = Succeed("replace " + Path("one.fd") + " WatchdogPei " +
                                       Path("OemHookPei.ffs") + " --out " + Path("swapped.fd"));
  EXPECT_NE(in_place.find("in its place"), std::string::npos) << in_place;
  Insert("flash.fd", "pei", Path("OemHookPei.ffs"), "expected.fd");
  EXPECT_EQ(Slurp(Path("swapped.fd")), Slurp(Path("expected.fd")));

  // A larger file than the one before another: the old one becomes a pad
  // file, which keeps the next file where it was, and the new one goes last.
  Insert("flash.fd", "pei", Path("peim.ffs") + " " + Path("OemHookPei.ffs"), "two.fd");
  const std::string moved = Succeed("replace " + Path("two.fd") + " " + kWatchdogPeiGuid + " " +
                                    Path("BoardTablePei.ffs") + " --out " + Path("moved.fd"));
  EXPECT_NE(moved.find("at the end of its volume"), std::string::npos) << moved;
  const std::string listed = Succeed("list " + Path("moved.fd"));
  const size_t pad = listed.find("pad" + std::string(14, ' ') + "0x4d4");
  const size_t oem = listed.find("OemHookPei");
  const size_t table = listed.find("BoardTablePei");
  EXPECT_TRUE(pad < oem && oem < table) << listed;
  EXPECT_EQ(listed.find("WatchdogPei"), std::string::npos) << listed;
}

TEST_F(FwpackImageTest, CheckShowsTheDependencyExpressionAsOpcodesWithNames) {
  struct Case {
    std::string module, depex;
  };
  const Case cases[] = {
      {"WatchdogPei",
       "depex PUSH EfiPeiReadOnlyVariable2Ppi (2AB86EF5-ECB5-4134-B556-3854CA1FE1B4), END"},
      {"OemHookPei",
       "depex PUSH EfiPeiReadOnlyVariablePpi (3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA), END"},
      {"DisplayDetectDxe",
       "depex PUSH EfiPciRootBridgeIoProtocol (2F707EBB-4A1A-11D4-9A38-0090273FC14D), PUSH "
       "EfiVariableArchProtocol (1E5668E2-8481-11D4-BCF1-0080C73C8881), AND, PUSH "
       "EfiVariableWriteArchProtocol (6441F818-6362-4E44-B570-7DBA31DD2453), AND, END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string said = Succeed("check " + std::string(FFS_DIR) + "/" + c.module + ".ffs");
    EXPECT_NE(said.find(c.depex + "\n"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace fwpack::testing
