// Coverage of the shipped images: --coverage on the commands that boot, and
// `boardsim coverage` merging tracefiles into what never ran.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

// What a test reads back from a tracefile: the files each image (TN) names
// and how often each of its functions was entered.
struct Tracefile {
  std::map<std::string, std::set<std::string>> files;
  // Image name first, then function name, since the same function name can occur in more than one
  // image.
  std::map<std::string, std::map<std::string, uint64_t>> entries;
};

// Reads only the TN, SF and FNDA records and skips other lines. The current image holds from one
// TN line to the next, so each file and function goes to the image named last before it.
Tracefile ReadBack(const std::string& text) {
  Tracefile tracefile;
  std::string image;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("TN:")) image = line.substr(3);
    if (line.starts_with("SF:")) tracefile.files[image].insert(line.substr(3));
    if (line.starts_with("FNDA:")) {
      // For "FNDA:3,WatchdogPeiEntry" the comma is at 6: the count is the one character from
      // position 5, "3", and the name starts at 7. The sum matters because a function may be
      // listed again under the same image; plain assignment would keep just the last count.
      const size_t comma = line.find(',');
      tracefile.entries[image][line.substr(comma + 1)] += std::stoull(line.substr(5, comma - 5));
    }
  }
  return tracefile;
}

class BoardsimCoverageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-coverage"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Runs of one test share this stderr file, so they have to follow one another.
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }

  std::filesystem::path dir_;
};

TEST_F(BoardsimCoverageTest, DefaultBootNamesEveryModuleSourceAndLeavesTheTraceAlone) {
  const std::string scenario = std::string(EXAMPLES_DIR) + "/default-boot.json";
  // The two commands differ only in --coverage and in the name of the trace file, so a difference
  // between the traces can only come from measuring coverage.
  Outcome plain = Boardsim("run " + scenario + " --quiet --trace " + Path("plain.jsonl"));
  Outcome covered = Boardsim("run " + scenario + " --quiet --trace " + Path("covered.jsonl") +
                             " --coverage " + Path("c.info"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(covered.status, 0) << covered.err;
  EXPECT_EQ(Slurp(Path("covered.jsonl")), Slurp(Path("plain.jsonl")));

  const Tracefile tracefile = ReadBack(Slurp(Path("c.info")));
  // The source each image must name at the least. Images may name more, such as the shared files
  // checked at the end.
  const std::map<std::string, std::string> module_sources = {
      {"BoardTablePei", "firmware/board_table_pei/board_table_pei.cpp"},
      {"DisplayDetectDxe", "firmware/display_detect_dxe/display_detect_dxe.cpp"},
      {"OemHookPei", "firmware/oem_hook_pei/oem_hook_pei.cpp"},
      {"SioPowerPolicyDxe", "firmware/sio_power_policy_dxe/sio_power_policy_dxe.cpp"},
      {"SleepHandlerSmm", "firmware/sleep_handler_smm/sleep_handlers.cpp"},
      {"ThermalLimitDxe", "firmware/thermal_limit_dxe/thermal_limit_dxe.cpp"},
      {"WatchdogDxe", "firmware/watchdog_dxe/watchdog_dxe.cpp"},
      {"WatchdogPei", "firmware/watchdog_pei/watchdog_pei.cpp"}};
  // Equal sizes together with the lookup of each expected name below prove that the two sets of
  // images are the same, so an extra image in the tracefile fails here.
  ASSERT_EQ(tracefile.files.size(), module_sources.size());
  for (const auto& [image, source] : module_sources) {
    SCOPED_TRACE(image);
    ASSERT_TRUE(tracefile.files.contains(image));
    EXPECT_TRUE(tracefile.files.at(image).contains(source));
    // Source paths have to be relative to the repository and within the firmware; an absolute
    // build path or a header from elsewhere would fail here.
    for (const std::string& file : tracefile.files.at(image)) {
      EXPECT_TRUE(file.starts_with("firmware/")) << file;
    }
  }
  // Shared code is credited to the image it was linked into, so it appears under WatchdogDxe and
  // not under a name of its own.
  EXPECT_TRUE(tracefile.files.at("WatchdogDxe").contains("firmware/common/super_io.cpp"));
  EXPECT_TRUE(tracefile.files.at("WatchdogDxe").contains("firmware/common/driver_runtime.cpp"));
}

// Counts add up over the boots of a run and over the runs of a sweep, on
// one job or several.
TEST_F(BoardsimCoverageTest, EntriesAreCountedOverEveryBoot) {
  struct Case {
    std::string command;
    uint64_t entries;
  };
  // Three boots enter each module three times; five sweep values give one boot each, hence 5, and
  // two jobs must not lose or double any. Both cases write n.info, but as 3 and 5 differ, a file
  // left by the first cannot pass for the second.
  const Case cases[] = {
      {"boot --quiet --boots 3", 3},
      {"sweep WatchdogEnable --values 0,1,2,3,4 --jobs 2", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome run = Boardsim(c.command + " --coverage " + Path("n.info"));
    ASSERT_EQ(run.status, 0) << run.err;
    const Tracefile tracefile = ReadBack(Slurp(Path("n.info")));
    EXPECT_EQ(tracefile.entries.at("WatchdogPei").at("WatchdogPeiEntry"), c.entries);
    EXPECT_EQ(tracefile.entries.at("ThermalLimitDxe").at("ThermalLimitDxeEntry"), c.entries);
  }
}

// The POST-code pause only an S3 resume runs, and the S3 handler only an S3
// SMI enters, are missing from a normal boot and there once those runs'
// tracefiles are merged in.
TEST_F(BoardsimCoverageTest, MergingTellsWhatNoRunEntered) {
  // One tracefile per situation, each from a single boot. The first has no options and is the
  // normal boot that the others are merged into.
  const std::pair<std::string, std::string> runs[] = {
      {"normal.info", ""},
      {"resume.info", "--boot-mode s3 --set WatchdogEnable=1"},
      {"smi.info", "--event s3"},
  };
  for (const auto& [file, options] : runs) {
    Outcome run = Boardsim("boot --quiet " + options + " --coverage " + Path(file));
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The number is the line of the pause in watchdog_pei.cpp, so an edit that moves it must be
  // followed here. With a stale number the first search fails, and the search after the merge
  // would prove nothing by finding nothing.
  const std::string pause = "never run: firmware/watchdog_pei/watchdog_pei.cpp:47";
  Outcome alone = Boardsim("coverage " + Path("normal.info"));
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find(pause), std::string::npos) << alone.out;
  const size_t smm = alone.out.find("\nSleepHandlerSmm:\n");
  ASSERT_NE(smm, std::string::npos) << alone.out;
  // Cuts out the section of SleepHandlerSmm, up to the heading of ThermalLimitDxe, so that a
  // function listed for another image cannot satisfy the checks. If that heading is absent, the
  // length is larger than the text and substr takes all that remains.
  const std::string smm_lines = alone.out.substr(smm, alone.out.find("\nThermalLimitDxe") - smm);
  EXPECT_NE(smm_lines.find("functions never entered: "), std::string::npos) << smm_lines;
  EXPECT_NE(smm_lines.find("OnS3Entry"), std::string::npos) << smm_lines;

  Outcome merged = Boardsim("coverage " + Path("normal.info") + " " + Path("resume.info") + " " +
                            Path("smi.info") + " --out " + Path("merged.info"));
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out.find(pause), std::string::npos) << merged.out;
  EXPECT_EQ(merged.out.find("OnS3Entry"), std::string::npos) << merged.out;
  const Tracefile tracefile = ReadBack(Slurp(Path("merged.info")));
  // The entry point ran once in each of the three runs, 1 + 1 + 1, while the S3 handler was
  // entered in the SMI run alone.
  EXPECT_EQ(tracefile.entries.at("WatchdogPei").at("WatchdogPeiEntry"), 3u);
  EXPECT_EQ(tracefile.entries.at("SleepHandlerSmm").at("OnS3Entry"), 1u);
}

TEST_F(BoardsimCoverageTest, MalformedTracefileIsBadInputNamingItsLine) {
  {
    // The inner block closes the stream, which puts the text on disk before the tool opens it.
    std::ofstream bad(Path("bad.info"));
    // The third line is the bad one: DA needs a line number and a count, and here the count is
    // missing. The error must therefore point to bad.info:3.
    bad << "TN:WatchdogPei\nSF:firmware/x.cpp\nDA:12\nend_of_record\n";
  }
  Outcome run = Boardsim("coverage " + Path("bad.info"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("bad.info:3:"), std::string::npos) << run.err;
  // A file that cannot be found gives the same exit status as one that cannot be parsed.
  EXPECT_EQ(Boardsim("coverage " + Path("missing.info")).status, 2);
}

// A tracefile of one line in one file, run `count` times.
std::string OneLine(uint32_t line, const std::string& count) {
  return "TN:WatchdogPei\nSF:firmware/x.cpp\nDA:" + std::to_string(line) + "," + count +
         "\nend_of_record\n";
}

// The merged tracefile is written once every input has been read, so that
// it can replace one of them.
TEST_F(BoardsimCoverageTest, OutputThatIsAnInputHoldsTheMerge) {
  std::ofstream(Path("one.info")) << OneLine(5, "1");
  std::ofstream(Path("two.info")) << OneLine(6, "2");
  Outcome merged = Boardsim("coverage " + Path("one.info") + " " + Path("two.info") + " --out " +
                            Path("one.info"));
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string both = Slurp(Path("one.info"));
  EXPECT_NE(both.find("DA:5,1\n"), std::string::npos) << both;
  EXPECT_NE(both.find("DA:6,2\n"), std::string::npos) << both;

  Outcome alone = Boardsim("coverage " + Path("two.info") + " --out " + Path("two.info"));
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(Slurp(Path("two.info")).find("DA:6,2\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3)
      << "no temporary file is left (stderr.txt, one.info, two.info)";
}

// A line run as often as a count can say, merged with one more run, has
// still run: the count stays at the largest instead of wrapping to 0.
TEST_F(BoardsimCoverageTest, CountsThatWouldWrapStayAtTheLargest) {
  std::ofstream(Path("many.info")) << OneLine(5, "18446744073709551615");
  std::ofstream(Path("once.info")) << OneLine(5, "1");
  Outcome run = Boardsim("coverage " + Path("many.info") + " " + Path("once.info") + " --out -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("DA:5,18446744073709551615\n"), std::string::npos) << run.out;
  Outcome summary = Boardsim("coverage " + Path("many.info") + " " + Path("once.info"));
  EXPECT_EQ(summary.out.find("never run"), std::string::npos) << summary.out;
}

TEST_F(BoardsimCoverageTest, BadInputGetsOneLineAndLeavesEveryFileAsItWas) {
  std::ofstream(Path("good.info")) << OneLine(5, "1");
  std::string random(64 << 10, '\0');
  uint32_t state = 33;
  for (char& c : random) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  std::ofstream(Path("random.bin"), std::ios::binary) << random;
  std::ofstream(Path("empty.info"));
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"coverage " + Path("random.bin"), Path("random.bin") + ": not a tracefile"},
      {"coverage " + Path("good.info") + " " + Path("empty.info") + " --out " + Path("good.info"),
       Path("empty.info") + ": not a tracefile"},
      {"coverage " + Path("folder"), "it is a directory"},
      {"coverage " + Path("fifo"), "it is not a regular file"},
      {"coverage " + Path("good.info") + " --out " + Path("folder"),
       "cannot write merged tracefile '" + Path("folder") + "': it is a directory"},
      {"coverage " + Path("good.info") + " --out " + Path("no/such/folder/m.info"),
       "cannot write merged tracefile"},
  };
  auto entries = [this] {
    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.path().filename() == "stderr.txt") continue;
      seen[entry.path().string()] = entry.is_regular_file() ? Slurp(entry.path()) : "";
    }
    return seen;
  };
  const auto before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = Boardsim(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), before);
  }
}

}  // namespace
}  // namespace boardsim::testing
