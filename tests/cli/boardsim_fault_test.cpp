// Fault injection as users ask for it: --fail and --device-fault on the
// commands that run images, and `boardsim faults`, which fails every service
// call of a scenario in turn.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boardsim_runner.h"
#include "spoiled_images.h"
#include "tests/test_images.h"

namespace boardsim::testing {
namespace {

namespace fs = std::filesystem;

class BoardsimFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-fault"); }
  void TearDown() override { fs::remove_all(dir_); }
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The events of a JSON Lines trace in the order they were written. A line that is not valid
  // JSON, even an empty one, makes parse throw and so fails the test.
  std::vector<nlohmann::json> Trace(const std::string& name) const {
    std::vector<nlohmann::json> events;
    std::istringstream lines(Slurp(Path(name)));
    for (std::string line; std::getline(lines, line);)
      events.push_back(nlohmann::json::parse(line));
    return events;
  }
  std::string ImagesWith(const std::string& module, const fs::path& image,
                         const fs::path& twin) const {
    // The qualifier is needed: unqualified, the name would find this member itself and not the
    // helper of the namespace. Here testing means boardsim::testing, which is why GoogleTest's own
    // names are written with a leading ::.
    return testing::ImagesWith(dir_, module, image, twin).string();
  }

  fs::path dir_;
};

// Without the root-bridge protocol the display detection returns the error
// at once: no configuration access, no variable access.
TEST_F(BoardsimFaultTest, FailedLocateProtocolEndsTheDisplayDetectionAtOnce) {
  Outcome run = Boardsim("boot --fail DisplayDetectDxe:LocateProtocol=EFI_NOT_FOUND --trace " +
                         Path("t.jsonl"));
  // A driver that returns an error does not fail the command. The boot goes on and the exit status
  // stays 0; the error shows in the report only. Nothing on stderr also means that the fault met
  // its call.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  // Both lines are searched as one string, so the cause has to stand directly below the result it
  // explains.
  EXPECT_NE(run.out.find("DisplayDetectDxe: DisplayDetectDxeEntry returned EFI_NOT_FOUND\n"
                         "        LocateProtocol #1 failed by --fail: EFI_NOT_FOUND\n"),
            std::string::npos)
      << run.out;
  // The checks in the loop would all pass on a trace without this driver. The flag proves that its
  // entry was seen to return.
  bool returned = false;
  for (const nlohmann::json& event : Trace("t.jsonl")) {
    if (event["image"] != "DisplayDetectDxe") continue;
    std::string kind = event["kind"];
    EXPECT_TRUE(kind != "pci_read" && kind != "pci_write" && kind != "var_write") << event;
    if (kind == "call") {
      EXPECT_NE(event["name"], "GetVariable");
      EXPECT_NE(event["name"], "SetVariable");
    }
    if (kind == "call" && event["name"] == "LocateProtocol") {
      EXPECT_EQ(event["status_name"], "EFI_NOT_FOUND");
      EXPECT_EQ(event["failed_by"], "--fail");
    }
    if (kind == "leave" && event["name"] == "DisplayDetectDxeEntry") {
      returned = true;
      // EFI_NOT_FOUND as a 64-bit image returns it: the error bit, bit 63, plus code 14 (0xE).
      EXPECT_EQ(event["status"], 0x800000000000000Eull);
    }
  }
  EXPECT_TRUE(returned);
}

TEST_F(BoardsimFaultTest, BadFaultsAreRefusedWithOneLine) {
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"boot --fail WatchdogPei", "--fail WatchdogPei: 'WatchdogPei' is not IMAGE:SERVICE"},
      {"boot --fail :GetVariable", "is not IMAGE:SERVICE[#N][=STATUS]"},
      {"boot --fail WatchdogPei:", "is not IMAGE:SERVICE[#N][=STATUS]"},
      {"boot --fail Nobody:GetVariable",
       "unknown image 'Nobody'; images: WatchdogPei, BoardTablePei, OemHookPei, SleepHandlerSmm, "
       "DisplayDetectDxe, SioPowerPolicyDxe, WatchdogDxe, ThermalLimitDxe"},
      {"boot --fail WatchdogPei:GetVariabl", "unknown service 'GetVariabl'; services: "},
      {"boot --fail WatchdogPei:RaiseTPL", "RaiseTPL returns no status and cannot fail"},
      {"boot --fail WatchdogPei:GetVariable#0", "calls are counted from 1, not 0"},
      {"boot --fail WatchdogPei:GetVariable#", "'' is not a number"},
      {"boot --fail WatchdogPei:GetVariable#-1", "'-1' is not a number"},
      {"boot --fail WatchdogPei:GetVariable#99999999999", "out of range"},
      {"boot --fail WatchdogPei:GetVariable=", "expected a status after '='"},
      {"boot --fail WatchdogPei:GetVariable=EFI_SUCCESS", "EFI_SUCCESS is no error status"},
      {"boot --fail WatchdogPei:GetVariable=EFI_WARN_STALE_DATA", "is no error status"},
      {"boot --fail WatchdogPei:GetVariable=EFI_NOPE", "unknown status 'EFI_NOPE'"},
      {"boot --fail WatchdogPei:GetVariable=14", "status 14 is out of range"},
      {"boot --fail WatchdogPei:GetVariable=0x8000000100000000", "is out of range"},
      {"boot --fail WatchdogPei:GetVariable=0x1000000000000000000", "more than 64 bits"},
      {"boot --fail BoardTablePei:FindTable=EFI_NOT_FOUND", "fails by answering null"},
      {"sweep 278 --values 0 --fail ThermalLimitDxe:Nope", "unknown service 'Nope'"},
      {"faults --fail Nobody:GetVariable", "unknown image 'Nobody'"},
      {"faults --statuses EFI_NOT_FOUND,14", "--statuses EFI_NOT_FOUND,14: status 14 is out"},
      {"faults --statuses EFI_SUCCESS", "EFI_SUCCESS is no error status"},
      {"boot --device-fault pci-all-ones=0:20.0", "'20' is not a device number (00 to 1f)"},
      {"boot --device-fault pci-all-ones=0:18", "is not BUS:DEV.FN"},
      {"boot --device-fault pci-all-ones=100:0.0", "'100' is not a bus number (00 to ff)"},
      {"boot --device-fault pci-all-ones=0:1f.8", "'8' is not a function number (0 to 7)"},
      {"boot --device-fault pm1-sts-stuck=0", "needs at least one bit"},
      {"boot --device-fault pm1-sts-stuck=0x10000", "out of range"},
      {"boot --device-fault sio", "'sio' is not a device fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = Boardsim(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("boardsim: ")) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// A scenario file names a bad fault by its JSON path.
TEST_F(BoardsimFaultTest, ScenarioFileFaultsAreCheckedByPath) {
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the next line runs the tool on it.
  std::ofstream(Path("bad.json")) << R"({"faults": ["WatchdogPei:GetVariable#0"]})";
  Outcome run = Boardsim("run " + Path("bad.json"));
  EXPECT_EQ(run.status, 2);
  // /faults/0 is the JSON pointer to the first element of the faults array.
  EXPECT_NE(run.err.find("bad.json: /faults/0: calls are counted from 1"), std::string::npos)
      << run.err;
}

// --save-scenario keeps the faults, and the file runs to the same report.
TEST_F(BoardsimFaultTest, SavedScenarioKeepsItsFaults) {
  Outcome boot = Boardsim(
      "boot --fail ThermalLimitDxe:GetVariable --device-fault sio-ignores-key --save-scenario " +
      Path("s.json"));
  ASSERT_EQ(boot.status, 0) << boot.err;
  nlohmann::json saved = nlohmann::json::parse(Slurp(Path("s.json")));
  // The fault is saved as it was typed, without a call number or status filled in. Device faults
  // have an array of their own.
  EXPECT_EQ(saved["faults"], nlohmann::json::array({"ThermalLimitDxe:GetVariable"}));
  EXPECT_EQ(saved["device_faults"], nlohmann::json::array({"sio-ignores-key"}));
  Outcome again = Boardsim("run " + Path("s.json"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, boot.out);
}

// A fault that never met its call tested nothing: a warning, and in a
// scenario that checks itself, a failure.
TEST_F(BoardsimFaultTest, UndeliveredFaultIsReported) {
  // The fault waits for a second GetVariable call, but the module makes only one, so it is never
  // delivered. The same sentence is expected on stderr and in the report.
  const std::string line =
      "--fail ThermalLimitDxe:GetVariable#2=EFI_NOT_FOUND was not delivered: ThermalLimitDxe "
      "made 1 call of GetVariable in the run";
  Outcome boot = Boardsim("boot --fail ThermalLimitDxe:GetVariable#2=EFI_NOT_FOUND");
  EXPECT_EQ(boot.status, 0);
  EXPECT_EQ(boot.err, "boardsim: warning: " + line + "\n");
  EXPECT_NE(boot.out.find("Fault not delivered: " + line), std::string::npos) << boot.out;

  // The expect list is what turns the warning into a failure. Since stderr must hold this one line
  // and nothing else, the expectation itself was met and the undelivered fault alone gives exit
  // status 1.
  std::ofstream(Path("s.json")) << R"({"faults": ["ThermalLimitDxe:GetVariable#2=EFI_NOT_FOUND"],
                                      "expect": ["Boot 1 (normal): completed"]})";
  Outcome run = Boardsim("run " + Path("s.json"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "boardsim: " + line + "\n");
}

// Hardware that misbehaves: a dead PCI function, a Super I/O chip deaf to
// its key, a status bit that never clears (a wait on it ends as hung).
TEST_F(BoardsimFaultTest, DeviceFaults) {
  Outcome dead =
      Boardsim("boot --set ThermalLimitMode=1 --device-fault pci-all-ones=00:18.3 --trace " +
               Path("t.jsonl"));
  ASSERT_EQ(dead.status, 0) << dead.err;
  size_t reads = 0;
  for (const nlohmann::json& event : Trace("t.jsonl")) {
    if (event["image"] == "ThermalLimitDxe" && event["kind"] == "mmio_read") {
      ++reads;
      EXPECT_EQ(event["value"], 0xFF) << event;
      EXPECT_EQ(event["width"], 8) << event;
    }
  }
  EXPECT_EQ(reads, 3u);

  Outcome deaf = Boardsim(
      "boot --set WatchdogEnable=1 --device-fault sio-ignores-key --state-out " + Path("s.json"));
  ASSERT_EQ(deaf.status, 0) << deaf.err;
  nlohmann::json state = nlohmann::json::parse(Slurp(Path("s.json")));
  EXPECT_EQ(state["watchdog"]["running"], false) << "the watchdog was never reached";
  EXPECT_EQ(state["sio"]["config_mode"], false);
  // The report says what the chip did with the key, as the state does.
  EXPECT_EQ(deaf.out.find("SIO entered configuration mode"), std::string::npos) << deaf.out;
  EXPECT_NE(deaf.out.find("SIO key ignored: the chip stays out of configuration mode"),
            std::string::npos)
      << deaf.out;
  EXPECT_NE(deaf.out.find("ignored outside configuration mode"), std::string::npos) << deaf.out;

  Outcome stuck = Boardsim(
      "boot --set SioPowerPolicy=1 --set PmRegisterChoice=1 --set 350=1 "
      "--device-fault pm1-sts-stuck=0x100 --instruction-budget 200000");
  EXPECT_EQ(stuck.status, 3);
  EXPECT_NE(stuck.out.find("Boot 1 (normal): hung"), std::string::npos) << stuck.out;
  EXPECT_NE(stuck.out.find("Ended: hung in SioPowerPolicyDxe at 0x"), std::string::npos)
      << stuck.out;
  EXPECT_NE(stuck.out.find("(ForceSoftOffInternal): ran past its budget"), std::string::npos)
      << stuck.out;
  EXPECT_NE(stuck.err.find("ran past its budget of 200000 instructions"), std::string::npos)
      << stuck.err;
}

// The fault sweep over the scenarios of the board's interesting situations:
// no finding in any of them.
TEST_F(BoardsimFaultTest, FaultSweepsOfTheShippedImagesFindNothing) {
  // Each entry is a set of options added to the faults command; the empty one sweeps the default
  // boot. The sweep fails service calls in turn, so its run time grows with the calls a scenario
  // makes.
  const std::string scenarios[] = {
      "",
      "--set WatchdogEnable=1",
      "--boot-mode s3",
      "--event s3 --event s4 --event s5 --event power-button",
      "--display bus1 --boots 2",
      "--set PmRegisterChoice=1 --set SioPowerPolicy=1 --ac-loss --boots 2",
  };
  for (const std::string& scenario : scenarios) {
    SCOPED_TRACE(scenario);
    Outcome run = Boardsim("faults --jobs 2 " + scenario);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_TRUE(run.out.ends_with("No findings.\n")) << run.out;
    // The table also has a row for the run without an injected fault, against which the others are
    // compared.
    EXPECT_NE(run.out.find("\n(clean run)"), std::string::npos) << run.out;
  }
}

// --json lists every injected fault unfolded; the table folds calls and
// statuses whose runs did the same.
TEST_F(BoardsimFaultTest, FaultSweepTableFoldsAndJsonDoesNot) {
  Outcome table = Boardsim("faults --set ThermalLimitMode=1");
  Outcome json = Boardsim("faults --set ThermalLimitMode=1 --json");
  ASSERT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json sweep = nlohmann::json::parse(json.out);
  size_t thermal = 0;
  for (const nlohmann::json& fault : sweep["faults"]) {
    if (fault["image"] != "ThermalLimitDxe") continue;
    ++thermal;
    EXPECT_EQ(fault["findings"], nlohmann::json::array());
    if (fault["service"] == "GetVariable") {
      EXPECT_EQ(fault["differences"]["ThermalLimitDxe"],
                "accesses: 6 fewer, from PCI 00:18.3 reg 0x66 (thermal-limit code) -> 0x00");
    }
  }
  EXPECT_EQ(thermal, 15u) << "5 calls, 3 statuses each";
  // Columns padded to their widest cell, squeezed for the comparison.
  std::string squeezed;
  for (char c : table.out) {
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  }
  EXPECT_NE(squeezed.find("\nThermalLimitDxe GetVariable #1 any completed ThermalLimitDxe "
                          "accesses: 6 fewer, from PCI 00:18.3 reg 0x66 (thermal... -\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("injected faults"), std::string::npos);
  // One column tells what differs, however many modules a fault sets off:
  // the table fits a wide terminal.
  std::istringstream lines(table.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 180u) << line;
}

// A test image that stores to unmapped memory stands in for ThermalLimitDxe:
// every run finds the module's fault, named, and the sweep ends with the
// status of findings.
TEST_F(BoardsimFaultTest, FaultSweepNamesAModuleFault) {
  fs::path test_images = TestImages() / "test";
  std::string images = ImagesWith("ThermalLimitDxe", test_images / "FaultingDxe.efi",
                                  test_images / "unstripped" / "FaultingDxe.efi");
  Outcome run = Boardsim("faults --json --images " + images);
  EXPECT_EQ(run.status, 4) << run.err;
  nlohmann::json sweep = nlohmann::json::parse(run.out);
  ASSERT_EQ(sweep["clean"]["findings"].size(), 1u);
  std::string finding = sweep["clean"]["findings"][0];
  EXPECT_TRUE(finding.starts_with("module fault: ThermalLimitDxe faulted at 0x")) << finding;
  EXPECT_NE(finding.find("StoreToNowhere"), std::string::npos) << finding;
}

}  // namespace
}  // namespace boardsim::testing
