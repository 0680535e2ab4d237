// Scenario files: the examples, saving a boot as a scenario and running it
// again, faults in scenario files, and how a run ends when an image or a
// module's code is at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

namespace fs = std::filesystem;

class BoardsimScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-scenario"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }
  // The shipped images with one module's files replaced by a test image's.
  std::string ImagesWith(const std::string& module, const fs::path& image,
                         const fs::path& twin) const {
    fs::path images = dir_ / "images";
    fs::create_directories(images / "unstripped");
    for (const auto& entry : fs::directory_iterator(IMAGE_DIR)) {
      if (entry.path().extension() == ".efi")
        fs::copy_file(entry.path(), images / entry.path().filename());
    }
    for (const auto& entry : fs::directory_iterator(fs::path(IMAGE_DIR) / "unstripped")) {
      fs::copy_file(entry.path(), images / "unstripped" / entry.path().filename());
    }
    fs::copy_file(image, images / (module + ".efi"), fs::copy_options::overwrite_existing);
    fs::copy_file(twin, images / "unstripped" / (module + ".efi"),
                  fs::copy_options::overwrite_existing);
    return images.string();
  }

  fs::path dir_;
};

// Each example checks its own report through its "expect" lines.
TEST_F(BoardsimScenarioTest, EveryExampleRunsAndShowsWhatItExpects) {
  int examples = 0;
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    nlohmann::json scenario = nlohmann::json::parse(Slurp(entry.path()));
    EXPECT_FALSE(scenario.value("expect", nlohmann::json::array()).empty()) << entry.path();
    Outcome run = Boardsim("run " + entry.path().string());
    EXPECT_EQ(run.status, 0) << entry.path() << ": " << run.err;
    EXPECT_EQ(run.err, "") << entry.path();
  }
  EXPECT_GT(examples, 0);
}

// A boot saved as a scenario runs again to the same trace and state.
TEST_F(BoardsimScenarioTest, SavedScenarioRepeatsTheBoot) {
  Write("setup.bin", std::string(400, '\x01'));
  std::string options =
      "--setup " + Path("setup.bin") +
      " --set WatchdogEnable=1 --set 348=0x30 --boots 2 --display bus2 --bridge 4.0 "
      "--sio 7:0x30=1 --event s5 --pci-io 2 --pm1-sts 0x0100 --ac-loss --oem-init memory=0102";
  Outcome boot = Boardsim("boot " + options + " --save-scenario " + Path("saved.json") +
                          " --trace " + Path("a.jsonl") + " --state-out " + Path("a.json"));
  ASSERT_EQ(boot.status, 0) << boot.err;
  fs::remove(Path("setup.bin"));  // the scenario carries the record itself
  Outcome run = Boardsim("run " + Path("saved.json") + " --trace " + Path("b.jsonl") +
                         " --state-out " + Path("b.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, boot.out);
  EXPECT_EQ(Slurp(Path("b.jsonl")), Slurp(Path("a.jsonl")));
  EXPECT_EQ(Slurp(Path("b.json")), Slurp(Path("a.json")));
  nlohmann::json saved = nlohmann::json::parse(Slurp(Path("saved.json")));
  EXPECT_EQ(saved["set"], nlohmann::json::parse(R"({"WatchdogEnable":1,"348":48})"));
  EXPECT_EQ(saved["board"]["display"], "bus2");
}

// A Setup file named by a scenario is read from the scenario's folder,
// wherever boardsim runs.
TEST_F(BoardsimScenarioTest, SetupFileBesideTheScenarioIsRead) {
  Write("setup.bin", std::string(400, '\x02'));
  std::string file = Write("s.json", R"({"setup": {"file": "setup.bin"}})");
  Outcome run = Boardsim("run " + file + " --state-out " + Path("state.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json setup = nlohmann::json::parse(Slurp(Path("state.json")))["setup"];
  EXPECT_EQ(setup["size"], 400);
  EXPECT_EQ(setup["hex"].get<std::string>().substr(0, 4), "0202");
}

TEST_F(BoardsimScenarioTest, FaultsInAScenarioFileNameTheirJsonPath) {
  struct Case {
    std::string json;
    std::string says;
  };
  for (const Case& c : {
           Case{R"({"boots": 2,})", "not JSON"},
           Case{R"([1])", "/: expected an object"},
           Case{R"({"board": {"colour": "red"}})", "/board/colour: not a scenario setting"},
           Case{R"({"boots": "two"})", "/boots: expected a whole number"},
           Case{R"({"boots": 0})", "/boots: expected 1 to 100"},
           Case{R"({"boots": 4294967297})", "/boots: out of range"},
           Case{R"({"set": {"Bogus": 1}})", "/set/Bogus: unknown Setup field 'Bogus'"},
           Case{R"({"set": {"ThermalLimitValue": 256}})", "/set/ThermalLimitValue: "},
           Case{R"({"events": ["s3", "s1"]})", "/events/1: expected s3, s4, s5 or power-button"},
           Case{R"({"board": {"display": "bus9"}})", "/board/display: expected none, bus1"},
           Case{R"({"setup": {"file": "nowhere.bin"}})", "/setup/file: cannot read Setup file"},
           Case{R"({"setup": {"file": "/etc/hostname"}})", "/setup/file: must name a file in"},
           Case{R"({"setup": {"file": "../outside.bin"}})", "/setup/file: must name a file in"},
           Case{R"({"setup": {"hex": "0g"}})", "/setup/hex: "},
           Case{R"({"setup": null, "set": {"ThermalLimitMode": 1}})", "/set: "},
           Case{R"({"oem_init": {"memory": "00", "extra": "00"}})", "/oem_init/extra: "},
       }) {
    std::string file = Write("bad.json", c.json);
    Outcome run = Boardsim("run " + file);
    EXPECT_EQ(run.status, 2) << c.json;
    EXPECT_NE(run.err.find(file + ": " + c.says), std::string::npos) << c.json << " -> " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << c.json;
  }
  Outcome missing = Boardsim("run " + Path("none.json"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read scenario file"), std::string::npos) << missing.err;
}

TEST_F(BoardsimScenarioTest, ReportWithoutWhatTheScenarioExpectsFailsTheRun) {
  std::string file =
      Write("s.json", R"j({"expect": ["Boot 1 (normal): completed", "Boot 2 (normal)"]})j");
  Outcome run = Boardsim("run " + file + " --quiet");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("the report lacks \"Boot 2 (normal)\""), std::string::npos) << run.err;
}

TEST_F(BoardsimScenarioTest, QuietPrintsNothingAndJsonPrintsTheState) {
  Outcome quiet = Boardsim("boot --quiet --state-out " + Path("s.json"));
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  Outcome json = Boardsim("boot --json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(Slurp(Path("s.json"))));
}

TEST_F(BoardsimScenarioTest, MissingOrBrokenImageIsBadInput) {
  fs::path images = dir_ / "images";
  fs::create_directories(images);
  Outcome missing = Boardsim("boot --images " + images.string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("image WatchdogPei.efi is missing"), std::string::npos) << missing.err;
  std::string broken = Write("broken.efi", "MZ but nothing more");
  std::string dir = ImagesWith("WatchdogDxe", broken, broken);
  Outcome invalid = Boardsim("boot --images " + dir);
  EXPECT_EQ(invalid.status, 2);
  EXPECT_NE(invalid.err.find("image WatchdogDxe.efi is not a valid image"), std::string::npos)
      << invalid.err;
  EXPECT_EQ(std::count(invalid.err.begin(), invalid.err.end(), '\n'), 1) << invalid.err;
}

// A driver that stores to unmapped memory: the run names the image, the
// instruction and its symbol, ends with status 3 and still writes the trace
// up to the fault.
TEST_F(BoardsimScenarioTest, ModuleFaultIsReportedWithImageAddressAndSymbol) {
  fs::path test_images = fs::path(IMAGE_DIR) / "test";
  std::string dir = ImagesWith("ThermalLimitDxe", test_images / "FaultingDxe.efi",
                               test_images / "unstripped" / "FaultingDxe.efi");
  Outcome run = Boardsim("boot --images " + dir + " --trace " + Path("t.jsonl") + " --state-out " +
                         Path("s.json") + " --timeline " + Path("tl.json"));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("ThermalLimitDxe faulted at 0x"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(StoreToNowhere"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("write of 1 byte at unmapped address 0xdead0000"), std::string::npos)
      << run.err;
  std::vector<nlohmann::json> events;
  std::istringstream lines(Slurp(Path("t.jsonl")));
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "fault");
  EXPECT_EQ(events.back()["image"], "ThermalLimitDxe");
  auto watchdog_entry = std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) {
    return e["kind"] == "leave" && e["name"] == "WatchdogDxeEntry";
  });
  EXPECT_NE(watchdog_entry, events.end()) << "the drivers before it ran";
  EXPECT_EQ(nlohmann::json::parse(Slurp(Path("s.json")))["boots"][0]["ended"], "fault");
  nlohmann::json timeline = nlohmann::json::parse(Slurp(Path("tl.json")));
  bool fault_marker = false;
  for (const auto& event : timeline["traceEvents"]) {
    fault_marker |= event["ph"] == "i" && event.value("s", "") == "g" &&
                    event["name"].get<std::string>().find("fault") != std::string::npos;
  }
  EXPECT_TRUE(fault_marker) << "the timeline ends with the fault";
}

}  // namespace
}  // namespace boardsim::testing
