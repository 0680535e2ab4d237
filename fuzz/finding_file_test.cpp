// A guest target's finding, written as the fuzz targets write it, is shown
// again by `boardsim run` of that file: the same findings, in the report's
// "Findings:" lines, with the run's status.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_run.h"
#include "tests/cli/spoiled_images.h"
#include "tests/test_images.h"

namespace boardsim::fuzz {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or did not exit by itself, which
// matches neither status the cases expect.
struct Shown {
  int status = -1;
  std::string out;
};

Shown RunBoardsim(const std::string& arguments) {
  Shown shown;
  FILE* pipe = popen(fmt::format("{} {} 2>/dev/null", BOARDSIM, arguments).c_str(), "r");
  if (pipe == nullptr) return shown;
  char buffer[4096];
  // Reading goes on until fread gives 0 bytes, so the pipe is drained before pclose waits for the
  // command.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.out.append(buffer, n);
  int status = pclose(pipe);
  shown.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST(FindingFile, BoardsimRunShowsTheFindingsAgain) {
  struct Case {
    const char* test_image;              // in ThermalLimitDxe's place
    const char* finding;                 // the start of one finding
    int status;                          // of `boardsim run`
    std::vector<std::string> modules{};  // loaded alone, as a module target does
  };
  const Case cases[] = {
      {"MemoryMisuseDxe", "memory: ThermalLimitDxe: out_of_bounds", 4},
      {"FaultingDxe", "module fault: ", 3},
      {"MemoryMisuseDxe", "memory: ThermalLimitDxe: out_of_bounds", 4, {"ThermalLimitDxe"}},
  };
  const fs::path test_images = TestImages() / "test";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.test_image);
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("finding-file-{}", test.test_image);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path images = testing::ImagesWith(
        dir, "ThermalLimitDxe", test_images / fmt::format("{}.efi", test.test_image),
        test_images / "unstripped" / fmt::format("{}.efi", test.test_image));

    const Scenario scenario{.assignments = {"ThermalLimitMode=1"}, .modules = test.modules};
    const RunFindings run = RunForFindings(scenario, images.string());
    ASSERT_FALSE(run.findings.empty());
    bool found = false;
    for (const std::string& finding : run.findings) found |= finding.starts_with(test.finding);
    EXPECT_TRUE(found) << fmt::format("{}", fmt::join(run.findings, "\n"));

    const fs::path file = dir / "finding.json";
    const nlohmann::ordered_json written = FindingScenarioFile(scenario, run, "boot");
    EXPECT_EQ(written.value("modules", std::vector<std::string>{}), test.modules);
    std::ofstream(file) << written.dump(2) << '\n';
    Shown shown = RunBoardsim(fmt::format("run {} --images {}", file.string(), images.string()));
    EXPECT_EQ(shown.status, test.status) << shown.out;
    // The run loads what the fuzzer's run loaded, and nothing else.
    EXPECT_EQ(shown.out.find("WatchdogDxe") == std::string::npos, !test.modules.empty())
        << shown.out;
    size_t at = shown.out.find("Findings:\n");
    ASSERT_NE(at, std::string::npos) << shown.out;
    for (const std::string& finding : run.findings) {
      at = shown.out.find("  " + finding + "\n", at);
      EXPECT_NE(at, std::string::npos) << finding << "\n" << shown.out;
    }
    fs::remove_all(dir);
  }
}

TEST(FindingFile, AResetLoopIsWrittenWithTwiceTheBootsAllResetting) {
  const Scenario scenario{.boots = 2};
  // This run is made by hand, with no board. What marks it as a loop is its first finding
  // beginning with "reset loop".
  const RunFindings run{
      .ended = {"reset", "reset"},
      .findings = {"reset loop: every one of 2 boots ended in a reset, and as many more"}};
  nlohmann::ordered_json file = FindingScenarioFile(scenario, run, "boot");
  // The 2 boots of the scenario become 4, with one "Ended: reset" expected for each and no
  // "Findings:" line among them.
  EXPECT_EQ(file["boots"], 4);
  EXPECT_EQ(file["expect"], nlohmann::json::array(
                                {"Ended: reset", "Ended: reset", "Ended: reset", "Ended: reset"}));
  EXPECT_EQ(file["description"],
            "Found by the boot fuzz target: reset loop: every one of 2 boots ended in a reset, and "
            "as many more");
}

}  // namespace
}  // namespace boardsim::fuzz
