// The flash images fwpack writes, read by a parser of its own: Debian's
// UEFIExtract (uefitool-cli) prints one line per problem it finds in an
// image and lists every file it found with its GUID and UI name. Every
// flash that insert, remove and replace write from Debian's OVMF builds,
// with our modules in them, must raise no problem and show our files; what
// extract takes out of one is what went in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/fwpack_scratch.h"

namespace fwpack::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::testing::Outcome;

const fs::path kOvmf32 = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
const fs::path kOvmf64 = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const std::vector<std::string> kPeims = {"WatchdogPei", "BoardTablePei", "OemHookPei"};
const std::vector<std::string> kDrivers = {"WatchdogDxe", "ThermalLimitDxe", "DisplayDetectDxe",
                                           "SioPowerPolicyDxe", "SleepHandlerSmm"};

std::string FfsFiles(const std::vector<std::string>& modules) {
  std::string files;
  for (const std::string& m : modules) files += " " + std::string(FFS_DIR) + "/" + m + ".ffs";
  return files;
}

class ReadByUefiExtract : public FwpackTest {
 protected:
  void SetUp() override {
    FwpackTest::SetUp();  // the scratch folder first: the checks write into it
    if (boardsim::testing::RunProgram("command -v", "UEFIExtract", Path("which.err")).status) {
      GTEST_SKIP() << "UEFIExtract (Debian's uefitool-cli) is not installed";
    }
    for (const fs::path& flash : {kOvmf32, kOvmf64}) {
      if (!fs::exists(flash)) GTEST_SKIP() << flash << " is not installed";
    }
  }
  void Fwpack(const std::string& arguments) {
    const Outcome run = FwpackTest::Fwpack(arguments);
    ASSERT_EQ(run.status, 0) << arguments << ": " << run.err;
  }
  // UEFIExtract's report of the flash: no problem, and a file line (UI name
  // at its end) for each of `present`, none for `absent`.
  void ExpectSound(const std::string& flash, const std::vector<std::string>& present,
                   const std::vector<std::string>& absent) {
    SCOPED_TRACE(flash);
    const Outcome run =
        boardsim::testing::RunProgram("UEFIExtract", Path(flash) + " report", Path("ue.err"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "UEFIExtract found problems";
    const std::string report = boardsim::testing::Slurp(Path(flash) + ".report.txt");
    for (const std::string& module : present) {
      EXPECT_NE(report.find("| " + module + "\n"), std::string::npos) << module << " not listed";
    }
    for (const std::string& module : absent) {
      EXPECT_EQ(report.find("| " + module + "\n"), std::string::npos) << module << " still there";
    }
  }
};

TEST_F(ReadByUefiExtract, EveryFlashInsertRemoveAndReplaceWrite) {
  const std::string out = " --out ";
  Fwpack("insert " + kOvmf32.string() + " --volume pei" + out + Path("peims32.fd") +
         FfsFiles(kPeims));
  ExpectSound("peims32.fd", kPeims, {});
  // What went in comes out, byte for byte.
  Fwpack("extract " + Path("peims32.fd") + " OemHookPei -o " + Path("OemHookPei.ffs"));
  EXPECT_EQ(boardsim::testing::Slurp(Path("OemHookPei.ffs")),
            boardsim::testing::Slurp(std::string(FFS_DIR) + "/OemHookPei.ffs"));
  // The 64-bit build's PEI core is an IA-32 image too: our PEIMs fit there.
  Fwpack("insert " + kOvmf64.string() + " --volume pei" + out + Path("peims64.fd") +
         FfsFiles(kPeims));
  ExpectSound("peims64.fd", kPeims, {});
  Fwpack("insert " + kOvmf64.string() + " --volume dxe" + out + Path("drivers64.fd") +
         FfsFiles(kDrivers));
  ExpectSound("drivers64.fd", kDrivers, {});

  Fwpack("remove " + Path("peims32.fd") + " BoardTablePei" + out + Path("removed32.fd"));
  ExpectSound("removed32.fd", {"WatchdogPei", "OemHookPei"}, {"BoardTablePei"});
  Fwpack("remove " + Path("drivers64.fd") + " SleepHandlerSmm" + out + Path("removed64.fd"));
  ExpectSound("removed64.fd", {"WatchdogDxe", "SioPowerPolicyDxe"}, {"SleepHandlerSmm"});
  // In place (the last file, with the free space behind it) and moved to
  // the end (a larger file than the one before the next).
  Fwpack("replace " + Path("removed64.fd") + " SioPowerPolicyDxe" + FfsFiles({"SleepHandlerSmm"}) +
         out + Path("replaced64.fd"));
  ExpectSound("replaced64.fd", {"SleepHandlerSmm"}, {"SioPowerPolicyDxe"});
  Fwpack("replace " + Path("removed32.fd") + " WatchdogPei" + FfsFiles({"BoardTablePei"}) + out +
         Path("replaced32.fd"));
  ExpectSound("replaced32.fd", {"BoardTablePei", "OemHookPei"}, {"WatchdogPei"});
}

}  // namespace
}  // namespace fwpack::testing
