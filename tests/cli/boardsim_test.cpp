// boardsim as a user runs it: its outputs for a boot, and one-line errors
// with status 2 for bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

// Runs boardsim with one argument string per call and checks its exit status, its two streams and
// the files it leaves behind. GoogleTest builds a new fixture for each test: SetUp makes the
// scratch directory that Path, State and the stderr file rely on, and TearDown removes it with its
// contents. Most tests assert the status before reading a trace or state file, since parsing
// output that a failed run left missing or cut short would hide the cause. Traces are read as one
// JSON object per line and filtered by image, phase or kind; the Setup record is read as hex, two
// digits per byte.
class BoardsimTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-test"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The arguments are split as a shell would split them: `--pm1-sts ''` in the bad-input test
  // arrives as an empty argument. Results of Path are joined in without quotes, so a scratch path
  // must hold no spaces. Every call in a test names the same stderr file, so read the text from
  // the returned Outcome.
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }

  // Serves any file that is one JSON document, so the timeline and saved scenarios are read with
  // it too. A trace has one document per line and must be parsed line by line; on malformed text
  // the parse throws, which GoogleTest reports as a failure of the test.
  nlohmann::json State(const std::string& path) const { return nlohmann::json::parse(Slurp(path)); }

  std::filesystem::path dir_;
};

TEST_F(BoardsimTest, TraceShowsTheThermalLimitAccessesExactly) {
  Outcome run = Boardsim("boot --set ThermalLimitMode=1 --set ThermalLimitValue=52 --trace " +
                         Path("t.jsonl"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::tuple<std::string, uint64_t, int>> accesses;
  std::istringstream lines(Slurp(Path("t.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    // Only register accesses carry a width, so this drops the module's other events, such as its
    // calls. The event is not const, so asking for a missing "image" yields null, which compares
    // unequal, and does not fail.
    if (event["image"] == "ThermalLimitDxe" && event.contains("width")) {
      accesses.emplace_back(event["kind"], event["address"].get<uint64_t>(), event["width"]);
    }
  }
  using A = std::tuple<std::string, uint64_t, int>;
  // The addresses are memory-mapped PCI configuration: for 00:18.3 reg 0x66, 0xE0000000 + (0x18 <<
  // 15) + (3 << 12) + 0x66 = 0xE00C3066. Order matters as well as content: the two code bytes are
  // read and written before the enable byte at 0x64, so the limit is in place when it is switched
  // on.
  EXPECT_EQ(accesses,
            (std::vector<A>{A{"mmio_read", 0xE00C3066, 8}, A{"mmio_write", 0xE00C3066, 8},
                            A{"mmio_read", 0xE00C3067, 8}, A{"mmio_write", 0xE00C3067, 8},
                            A{"mmio_read", 0xE00C3064, 8}, A{"mmio_write", 0xE00C3064, 8}}));
  EXPECT_NE(run.out.find("ThermalLimitDxe"), std::string::npos);
}

// "-" writes an output to standard output, for a pipe; the trace names the
// function behind each access and what each variable read asked for.
TEST_F(BoardsimTest, DashWritesAnOutputToStandardOutput) {
  // --quiet keeps the report off standard output, which the trace then has to itself; without it
  // the command is refused, as the bad-input test checks.
  Outcome trace = Boardsim("boot --trace - --quiet");
  ASSERT_EQ(trace.status, 0) << trace.err;
  std::istringstream lines(trace.out);
  bool port_write_named = false, setup_read_named = false;
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    // Only the module's first port write is examined, and the loop stops there. The read of Setup
    // must therefore come earlier in the trace than this write, or setup_read_named stays false
    // and the test fails.
    if (event["kind"] == "io_out" && event["image"] == "WatchdogPei") {
      port_write_named = event["at"].get<std::string>().starts_with("WatchdogPei+0x") &&
                         event["at"].get<std::string>().ends_with(" SioEnterConfig") &&
                         event.contains("pc");
      break;
    }
    if (event["name"] == "GetVariable" && event["variable"] == "Setup") setup_read_named = true;
  }
  EXPECT_TRUE(port_write_named);
  EXPECT_TRUE(setup_read_named);

  // The state comes from two separate boots, one writing a file and one writing the stream.
  // Comparing them for equality also requires that the state hold nothing that varies between
  // identical runs, such as a time of day.
  ASSERT_EQ(Boardsim("boot --quiet --state-out " + Path("state.json")).status, 0);
  Outcome state = Boardsim("boot --state-out - --quiet");
  ASSERT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(nlohmann::json::parse(state.out), State(Path("state.json")));

  Outcome timeline = Boardsim("boot --timeline - --quiet");
  ASSERT_EQ(timeline.status, 0) << timeline.err;
  EXPECT_TRUE(nlohmann::json::parse(timeline.out).contains("traceEvents"));
}

// A boot mode that is neither a full boot nor an S3 resume is named as PI
// names it, never passed off as a normal boot.
TEST_F(BoardsimTest, ReportNamesTheBootMode) {
  struct Case {
    std::string mode;
    std::string line;
  };
  // Modes are given both as words and as numbers, in decimal and in hex. 5 and 0x20 have names in
  // the PI specification, while 0x99 has none and so must be shown as its number.
  for (const Case& c :
       {Case{"normal", "Boot 1 (normal): "}, Case{"s3", "Boot 1 (s3): "},
        Case{"5", "Boot 1 (BOOT_ON_S4_RESUME): "}, Case{"0x20", "Boot 1 (BOOT_IN_RECOVERY_MODE): "},
        Case{"0x99", "Boot 1 (boot mode 0x99): "}}) {
    Outcome run = Boardsim("boot --boot-mode " + c.mode);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.mode << "\n" << run.out;
  }
}

// An SMI asked for that never reaches firmware is reported with why.
TEST_F(BoardsimTest, ReportSaysWhichEventsWereNotRaised) {
  struct Case {
    std::string arguments;
    std::string line;
  };
  // The two cases stop the SMI for different reasons: an S3 resume has no DXE phase to install a
  // handler, and a display three buses down makes the only boot end in a reset before the events
  // are raised.
  for (const Case& c :
       {Case{"--boot-mode s3 --event s5",
             "  SMI s5 not raised: an S3 resume runs no DXE phase, so no SMM handler is "
             "installed\n"},
        Case{"--display bus3 --event s3",
             "  SMI s3 not raised: the boot ended with a reset before the operating system "
             "ran\n"}}) {
    Outcome run = Boardsim("boot " + c.arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.arguments << "\n" << run.out;
  }
  // The counterpart: in a normal boot that completes, the same event is raised, so the message
  // must be absent.
  EXPECT_EQ(Boardsim("boot --event s5").out.find("not raised"), std::string::npos);
}

// The watchdog through a whole boot, in the order the modules drive it.
TEST_F(BoardsimTest, SummaryPrintsTheWatchdogTimeline) {
  // Each count is different, so a line of the timeline shows which Setup field armed the watchdog.
  // With equal counts, a module that used another stage's field would go unnoticed.
  Outcome run = Boardsim(
      "boot --set WatchdogEnable=1 --set WatchdogPeiCount=0x10 --set WatchdogEndOfPeiCount=0x20 "
      "--set WatchdogDxeCount=0x30");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> steps;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Picks the timeline out of the whole report by its state words, then reads the columns by
    // position: phase, image, state, count. The count is kept only for "counting" lines; on a
    // "stopped" line whatever follows the state is ignored.
    if (line.find("stopped") != std::string::npos || line.find("counting") != std::string::npos) {
      std::istringstream words(line);
      std::string phase, image, state, count;
      words >> phase >> image >> state >> count;
      steps.push_back(image + " " + state + (state == "counting" ? " " + count : ""));
    }
  }
  // Every arming has a stop before it, and the last entry is a stop, so the watchdog is not left
  // counting once the boot is over.
  EXPECT_EQ(steps, (std::vector<std::string>{"WatchdogPei stopped", "WatchdogPei counting 0x10",
                                             "WatchdogPei stopped", "WatchdogPei counting 0x20",
                                             "WatchdogDxe stopped", "WatchdogDxe counting 0x30",
                                             "WatchdogDxe stopped"}));
}

TEST_F(BoardsimTest, S3ResumeEndsAfterPeiWithThePostCodePause) {
  Outcome run = Boardsim("boot --boot-mode s3 --set WatchdogEnable=1 --trace " + Path("t.jsonl") +
                         " --state-out " + Path("state.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  int pause_writes = 0;
  bool dxe = false;
  std::istringstream lines(Slurp(Path("t.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    dxe = dxe || event["phase"] == "dxe";
    if (event.value("port", 0) == 0x80) {
      EXPECT_EQ(event["value"], 0x7C);
      EXPECT_EQ(event["width"], 8);
      EXPECT_EQ(event["image"], "WatchdogPei");
      ++pause_writes;
    }
  }
  EXPECT_EQ(pause_writes, 6 * 999);
  EXPECT_FALSE(dxe);
  EXPECT_EQ(State(Path("state.json"))["boots"][0]["mode"], "s3");
  EXPECT_EQ(State(Path("state.json"))["watchdog"]["running"], false);
}

// The SMM copy registers its four handlers, and each SMI of the operating
// system's phase runs its handler inside SMM without reaching outside.
TEST_F(BoardsimTest, SmisRunTheSmmCopysHandlers) {
  Outcome run =
      Boardsim("boot --event s3 --event s5 --event power-button --trace " + Path("t.jsonl"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> registrations, smis;
  int smm_accesses = 0, violations = 0;
  std::istringstream lines(Slurp(Path("t.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    // value() with a default is needed because some events have no name; converting a null to a
    // string would throw.
    std::string name = event.value("name", "");
    if (event["phase"] == "smm" && name.ends_with("Register")) registrations.push_back(name);
    if (name.starts_with("SMI ")) smis.push_back(name);
    if (event["phase"] == "smm" && event.contains("width")) {
      EXPECT_EQ(event["image"], "SleepHandlerSmm");
      ++smm_accesses;
    }
    // The comparison gives a bool, which adds 1 for a violation and 0 for any other event, in
    // whatever phase it occurred.
    violations += event["kind"] == "violation";
  }
  // Both lists are compared in trace order: three sleep registrations and then the power button,
  // and the SMIs in the order of the --event options.
  EXPECT_EQ(registrations, (std::vector<std::string>{"SxRegister", "SxRegister", "SxRegister",
                                                     "PowerButtonRegister"}));
  EXPECT_EQ(smis, (std::vector<std::string>{"SMI s3", "SMI s5", "SMI power-button"}));
  // The image check in the loop runs only when there is an access in the SMM phase. Without this
  // line a trace with no such accesses would pass it unnoticed.
  EXPECT_GT(smm_accesses, 0);
  EXPECT_EQ(violations, 0);
}

// The power-policy marker across boots: kept by the chip's standby power, or
// lost with the power, which makes the second boot force the soft-off.
TEST_F(BoardsimTest, LostPowerPolicyMarkerPowersTheSecondBootOff) {
  // The same two boots run with and without loss of power, so the loss is the only difference
  // between them. The first boot completes in both; the second completes when the marker was kept
  // and ends in power_off when it was lost.
  for (bool ac_loss : {false, true}) {
    Outcome run =
        Boardsim(std::string("boot --boots 2 --set PmRegisterChoice=1 --set SioPowerPolicy=1 ") +
                 (ac_loss ? "--ac-loss " : "") + "--state-out " + Path("state.json"));
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json boots = State(Path("state.json"))["boots"];
    ASSERT_EQ(boots.size(), 2u);
    EXPECT_EQ(boots[0]["ended"], "completed");
    EXPECT_EQ(boots[1]["ended"], ac_loss ? "power_off" : "completed");
    // Byte 350 of the record starts at hex digit 700. It must read 01 in both passes, since Setup
    // outlives the loss of power that clears the marker in the chip; that disagreement is what the
    // second boot acts on.
    std::string hex = State(Path("state.json"))["setup"]["hex"];
    EXPECT_EQ(hex.substr(350 * 2, 2), "01") << "the record of the marker";
  }
}

// A record made, edited and shown with `setup`, then booted with.
TEST_F(BoardsimTest, SetupFilesAreMadeEditedShownAndBooted) {
  std::string file = Path("setup.bin");
  ASSERT_EQ(Boardsim("setup new " + file).status, 0);
  // A field can be given by name or by byte offset: 278 is ThermalLimitMode, as the listing below
  // shows.
  ASSERT_EQ(Boardsim("setup set " + file + " WatchdogDxeCount=0x30 278=2").status, 0);
  // An edited record survives a second `new`; the show below still sees it.
  Outcome again = Boardsim("setup new " + file);
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("exists; add --force"), std::string::npos) << again.err;
  // The first assignment is valid and the second is not. The listing that follows must still show
  // 48 (0x30), so an edit with one bad field leaves the file as it was and does not apply the good
  // part.
  Outcome bad = Boardsim("setup set " + file + " WatchdogDxeCount=0x31 Bogus=1");
  EXPECT_EQ(bad.status, 2);
  Outcome shown = Boardsim("setup show " + file);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("WatchdogDxeCount         348   48 (0x30)  WatchdogDxe"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("ThermalLimitMode         278    2 (0x02)"), std::string::npos);
  // Booting from the file and reading the record back from the state shows that the offsets
  // printed by `setup show` are the positions the boot itself sees: digits 696 and 556 for bytes
  // 348 and 278.
  ASSERT_EQ(Boardsim("boot --setup " + file + " --state-out " + Path("s.json")).status, 0);
  std::string hex = State(Path("s.json"))["setup"]["hex"];
  EXPECT_EQ(hex.substr(348 * 2, 2), "30");
  EXPECT_EQ(hex.substr(278 * 2, 2), "02");
  // With --force the file is made anew, and ThermalLimitMode goes from the edited 2 back to its
  // default of 1.
  ASSERT_EQ(Boardsim("setup new --force " + file).status, 0);
  EXPECT_NE(Boardsim("setup show " + file).out.find("ThermalLimitMode         278    1 (0x01)"),
            std::string::npos);
}

// The three cases cover a default record, no variable at all and a record supplied from a file,
// and check that the state tells them apart. The expected size is held as JSON so that null can
// stand for the missing variable.
TEST_F(BoardsimTest, StateHoldsBootsAndTheStoredSetup) {
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before boardsim opens it. 400 bytes is longer than the 361-byte default, so the size in the
  // state shows that the file's own length is kept.
  std::ofstream(Path("setup.bin"), std::ios::binary) << std::string(400, '\x00');
  struct Case {
    std::string arguments;
    nlohmann::json setup_size;  // null: no variable
  };
  for (const Case& c :
       {Case{"", 361}, Case{"--no-setup", nullptr}, Case{"--setup " + Path("setup.bin"), 400}}) {
    Outcome run = Boardsim("boot " + c.arguments + " --state-out " + Path("state.json"));
    ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
    nlohmann::json state = State(Path("state.json"));
    ASSERT_EQ(state["boots"].size(), 1u);
    for (const char* key : {"n", "mode", "ended"}) {
      EXPECT_EQ(state["boots"][0][key],
                nlohmann::json::parse(R"({"n":1,"mode":"normal","ended":"completed"})")[key]);
    }
    if (c.setup_size.is_null()) {
      EXPECT_TRUE(state["setup"].is_null()) << c.arguments;
    } else {
      EXPECT_EQ(state["setup"]["size"], c.setup_size) << c.arguments;
      // 7 is the sum of the UEFI attribute bits for non-volatile (1), boot-service access (2) and
      // runtime access (4).
      EXPECT_EQ(state["setup"]["attributes"], 7);
    }
  }
}

// Each boot's entry holds PM1 and the PCI functions as that boot left them:
// PCI configuration comes back at power-on values for the next boot, so the
// state at the end of the run alone would not show it.
TEST_F(BoardsimTest, StateHoldsPciAndPm1AsEachBootLeftThem) {
  // DisplayDevicePresent=1 agrees with the display placed on bus 1, so the display check has no
  // cause to reset the board. The power-policy options are those of the lost-marker test and take
  // the second boot to its soft-off.
  Outcome run = Boardsim(
      "boot --boots 2 --ac-loss --set PmRegisterChoice=1 --set SioPowerPolicy=1 --display bus1 "
      "--set DisplayDevicePresent=1 "
      "--pm1-cnt 0x0001 --state-out " +
      Path("state.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json boots = State(Path("state.json"))["boots"];
  ASSERT_EQ(boots.size(), 2u);
  ASSERT_EQ(boots[1]["ended"], "power_off");
  EXPECT_EQ(boots[0]["pm1"]["control"], 0x0001) << "no module wrote it";
  // SLP_EN reads back as 0 once it has taken the board off.
  EXPECT_EQ(boots[1]["pm1"]["control"].get<int>() & 0x3C01, 0x1401) << "SLP_TYP 5";
  std::string thermal = boots[0]["pci"]["00:18.3"];
  // 256 bytes of configuration space, two digits each. Bytes stand in address order, so 16-bit
  // values appear low byte first: 0x1022 as "2210". At 0x64 the digits 01 00 56 00 are the enable
  // byte, then the code 0x56 at 0x66.
  EXPECT_EQ(thermal.size(), 512u);
  EXPECT_EQ(thermal.substr(0, 8), "22106314") << "vendor 0x1022, device 0x1463";
  EXPECT_EQ(thermal.substr(0x64 * 2, 8), "01005600") << "the thermal limit, enabled";
  for (const auto& boot : boots) {
    EXPECT_TRUE(boot["pci"].contains("00:02.1")) << boot;
    EXPECT_TRUE(boot["pci"].contains("00:02.1/00.0")) << "the display behind the bridge";
  }
}

// The timeline's access slices read as the report's lines do, the Super I/O
// registers by the device and register the protocol selected; spans carry
// their length as a count of events.
TEST_F(BoardsimTest, TimelineNamesAccessesAsTheReportDoes) {
  Outcome run = Boardsim("boot --quiet --timeline " + Path("tl.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> slices;
  bool spans_count_events = true;
  nlohmann::json timeline = State(Path("tl.json"));
  for (const auto& event : timeline["traceEvents"]) {
    // "X" marks a complete slice in the trace-event format. This test must come before the look at
    // "cat": the event is a const reference here, and operator[] on a const JSON object requires
    // that the key exist.
    if (event["ph"] != "X") continue;
    if (event["cat"] == "access") slices.push_back(event["name"]);
    // A millisecond an event, so that Chromium's viewer, which shows no less
    // than a millisecond across, can zoom in to a single access.
    if (event["cat"] == "call") {
      // Durations in this format are in microseconds, so a call that spans 3 events must last
      // 3000. The flag gathers the result over all calls, to give one failure and not one for each
      // slice.
      spans_count_events &= event["args"]["events"].get<uint64_t>() * 1000 == event["dur"];
    }
  }
  EXPECT_TRUE(spans_count_events);
  EXPECT_NE(timeline["otherData"]["time"].get<std::string>().find("one millisecond per event"),
            std::string::npos);
  // Super I/O registers are reached by writing an index and then the data, so the names depend on
  // earlier writes: once 0x07 is written to the logical-device register, later accesses are named
  // "dev 7". The list covers the key byte, a selection, a data write and an ordinary PCI register.
  for (const char* name : {
           "SIO dev 7 reg 0x73 (watchdog count) = 0x3c",
           "SIO dev 7 reg 0x72 (watchdog mode) selected",
           "SIO reg 0x07 (logical device) = 0x07",
           "SIO key byte = 0x87",
           "PCI 00:18.3 reg 0x66 (thermal-limit code) = 0x56",
       }) {
    EXPECT_NE(std::find(slices.begin(), slices.end(), name), slices.end()) << name;
  }
}

// Every register a module touches is named in the report, PM1's bits are
// spelled out, and a variable written with what it held already says so.
TEST_F(BoardsimTest, ReportNamesEveryRegisterAndDecodesPm1) {
  Outcome marker = Boardsim(
      "boot --boots 2 --ac-loss --set PmRegisterChoice=1 --set SioPowerPolicy=1 "
      "--event power-button");
  ASSERT_EQ(marker.status, 0) << marker.err;
  // In the PM1 control line, 0x3400 is SLP_EN (0x2000) together with SLP_TYP 5 (0x1400). The
  // status line shows 0x0100 as cleared because PM1 status bits are cleared by writing 1 to them.
  for (const char* line : {
           "variable Setup written, 361 bytes, unchanged\n",
           "PM1 status (0x800): 0x0000, clear 0x0100 (PWRBTN_STS)\n",
           "PM1 control (0x804): 0x0000 -> 0x3400 (SLP_TYP 5, SLP_EN)\n",
           "SIO dev 4 reg 0xfa (sleep-state control): ",
           "PM reg 0xbb (sleep setting, 0xFED803BB): 0x00 -> 0x40\n",
       }) {
    EXPECT_NE(marker.out.find(line), std::string::npos) << line;
  }
  // The reports of several boots are joined and searched once. The options vary the path taken,
  // with sleep events, a display behind bridges and an S3 resume, so that registers touched on
  // only one of these paths are covered too.
  std::string reports = marker.out;
  for (const char* options : {"", "--event s3 --event s4 --event s5 --event power-button",
                              "--display bus2 --boots 2", "--boot-mode s3"}) {
    Outcome run = Boardsim(std::string("boot ") + options);
    ASSERT_EQ(run.status, 0) << options << ": " << run.err;
    reports += run.out;
  }
  // A register counts as unnamed when its number is followed at once by ":" or " <-". "SIO dev 4
  // reg 0xfa: " would match, while "SIO dev 4 reg 0xfa (sleep-state control): " does not. PM and
  // ACPI registers print their address in the brackets, so for them brackets holding an address
  // alone mean that the name is absent.
  const std::regex unnamed(
      R"((SIO dev \d+ reg 0x[0-9a-f]+|PCI \S+ reg 0x[0-9a-f]+|PM reg 0x[0-9a-f]+ \(0x\w+\)|ACPI MMIO \S+ \(0x\w+\)|port 0x\w+)(:| <-))");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(reports, found, unnamed)) << "unnamed: " << found.str();
}

// The ACPI block's registers hold bits of their own before the boot, so that
// the S3 handler's read-modify-writes show: each write keeps every bit but
// the one it means to change. A saved scenario carries the values and runs
// to the same trace.
TEST_F(BoardsimTest, AcpiRegisterBackgroundShowsTheReadModifyWrites) {
  using Access = std::tuple<std::string, uint64_t, uint64_t>;
  struct Case {
    std::string options;
    std::vector<Access> accesses;
    std::string report_line;
  };
  // Bits set beforehand make a plain overwrite visible. In the first case 0xFF loses only bit 6
  // (0xBF), 0x5C gains bit 1 (0x5E) and 0xFF loses bit 7 (0x7F). In the second, PmRegisterChoice=1
  // sets bit 6 instead, 0x81 -> 0xC1, and S3EventChoice=1 leaves out the other two registers.
  // Offset 955 is 0x3BB in decimal, so both notations must reach the same register.
  const std::vector<Case> cases = {
      {"--set PmRegisterChoice=0 --set S3EventChoice=0 --acpi-reg 0x3bb=0xff "
       "--acpi-reg 0x377=0x5c --acpi-reg 0x3F0=255",
       {{"mmio_read", 0xFED803BB, 0xFF},
        {"mmio_write", 0xFED803BB, 0xBF},
        {"mmio_read", 0xFED80377, 0x5C},
        {"mmio_write", 0xFED80377, 0x5E},
        {"mmio_read", 0xFED803F0, 0xFF},
        {"mmio_write", 0xFED803F0, 0x7F}},
       "PM reg 0xbb (sleep setting, 0xFED803BB): 0xff -> 0xbf\n"},
      {"--set PmRegisterChoice=1 --set S3EventChoice=1 --acpi-reg 955=0x81",
       {{"mmio_read", 0xFED803BB, 0x81}, {"mmio_write", 0xFED803BB, 0xC1}},
       "PM reg 0xbb (sleep setting, 0xFED803BB): 0x81 -> 0xc1\n"},
  };
  auto handler_accesses = [](const std::string& trace) {
    std::vector<Access> accesses;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      auto event = nlohmann::json::parse(line);
      // The image is tested first so that the kind is converted to a string only for the handler's
      // own events. The prefix "mmio" takes in reads and writes alike and leaves out calls and
      // port accesses.
      if (event["image"] != "SleepHandlerSmm" ||
          !event["kind"].get<std::string>().starts_with("mmio"))
        continue;
      // EXPECT, not ASSERT, because a fatal assertion returns without a value and cannot be used
      // in a lambda that returns one.
      EXPECT_EQ(event["width"], 8) << line;
      accesses.emplace_back(event["kind"], event["address"], event["value"]);
    }
    return accesses;
  };
  for (const Case& c : cases) {
    Outcome boot = Boardsim("boot --event s3 " + c.options + " --trace " + Path("a.jsonl") +
                            " --save-scenario " + Path("saved.json"));
    ASSERT_EQ(boot.status, 0) << c.options << ": " << boot.err;
    EXPECT_EQ(handler_accesses(Slurp(Path("a.jsonl"))), c.accesses) << c.options;
    EXPECT_NE(boot.out.find(c.report_line), std::string::npos) << c.options << boot.out;

    // The replay gets only the saved file and a trace path. Equal reports and byte-equal traces
    // show that the scenario holds everything that shaped the boot, including the event and the
    // Setup values.
    Outcome run = Boardsim("run " + Path("saved.json") + " --trace " + Path("b.jsonl"));
    ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
    EXPECT_EQ(run.out, boot.out) << c.options;
    EXPECT_EQ(Slurp(Path("b.jsonl")), Slurp(Path("a.jsonl"))) << c.options;
  }
  // Both passes save to the same path, so this reads the scenario of the second case. Its one
  // entry keeps the spelling of the option, "955=0x81", with the offset still in decimal.
  nlohmann::json saved = State(Path("saved.json"));
  EXPECT_EQ(saved["acpi"], nlohmann::json::parse(R"(["955=0x81"])"));
}

// A module alone on the board, as a module fuzz target runs it: only its
// image runs, and a saved scenario loads the same.
TEST_F(BoardsimTest, ModuleOptionLoadsThoseModulesAloneAndIsSaved) {
  Outcome boot = Boardsim("boot --module WatchdogDxe --module WatchdogPei --trace " +
                          Path("a.jsonl") + " --save-scenario " + Path("saved.json"));
  ASSERT_EQ(boot.status, 0) << boot.err;
  std::set<std::string> images;
  std::istringstream lines(Slurp(Path("a.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    // The event is const here, so the key must be known to exist before operator[] is used; some
    // events may carry no image.
    if (event.contains("image")) images.insert(event["image"].get<std::string>());
  }
  // "board" is the image name on events that belong to neither module. A set is compared, so this
  // checks which images ran and not their order; the saved list below does keep the order of the
  // options.
  EXPECT_EQ(images, (std::set<std::string>{"WatchdogDxe", "WatchdogPei", "board"}));
  EXPECT_EQ(State(Path("saved.json"))["modules"],
            nlohmann::json::parse(R"(["WatchdogDxe", "WatchdogPei"])"));

  Outcome run = Boardsim("run " + Path("saved.json") + " --trace " + Path("b.jsonl"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, boot.out);
  EXPECT_EQ(Slurp(Path("b.jsonl")), Slurp(Path("a.jsonl")));
}

// The second boot has no --set, so the value 2 can come only from the file that the first boot
// wrote; the default for this field is 1.
TEST_F(BoardsimTest, VariableFileCarriesSetupIntoTheNextRun) {
  ASSERT_EQ(Boardsim("boot --set 278=2 --variables " + Path("nv.json")).status, 0);
  Outcome second =
      Boardsim("boot --variables " + Path("nv.json") + " --state-out " + Path("s.json"));
  ASSERT_EQ(second.status, 0) << second.err;
  std::string hex = State(Path("s.json"))["setup"]["hex"];
  EXPECT_EQ(hex.substr(278 * 2, 2), "02");
}

// A display that "Setup" does not record costs one reset: boot 1 finds it
// three buses down, stores the flag and resets; boot 2 walks the same buses,
// agrees and goes on.
TEST_F(BoardsimTest, DisplayOnBusThreeIsRecordedWithOneReset) {
  Outcome run = Boardsim("boot --display bus3 --boots 2 --set DisplayDevicePresent=0 --trace " +
                         Path("t.jsonl") + " --state-out " + Path("state.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Display: found, flag 0 -> 1, reset\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Display: found, flag 1 -> 1, no reset\n"), std::string::npos) << run.out;
  nlohmann::json state = State(Path("state.json"));
  ASSERT_EQ(state["boots"].size(), 2u);
  EXPECT_EQ(state["boots"][0]["ended"], "reset");
  EXPECT_EQ(state["boots"][1]["ended"], "completed");
  EXPECT_EQ(state["setup"]["hex"].get<std::string>().substr(262 * 2, 2), "01");

  using A = std::tuple<std::string, int, uint64_t, uint64_t>;  // kind, width, place, value
  std::vector<A> boots[2];
  std::vector<uint64_t> first_boot_bridge_olds;  // what each bus-number write replaced
  std::istringstream lines(Slurp(Path("t.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    if (event["image"] != "DisplayDetectDxe" || !event.contains("width")) continue;
    uint64_t where =
        event.contains("port") ? event["port"].get<uint64_t>() : event["address"].get<uint64_t>();
    boots[event["boot"].get<int>() - 1].emplace_back(event["kind"], event["width"], where,
                                                     event["value"]);
    if (event["boot"] == 1 && event["kind"] == "pci_write") {
      first_boot_bridge_olds.push_back(event.at("old"));
    }
  }
  // The root bridge's configuration accesses are doublewords, the reset a byte.
  const std::vector<A> walk = {
      A{"pci_read", 32, 0x00020118, 0},           A{"pci_write", 32, 0x00020118, 0x00010100},
      A{"pci_read", 32, 0x01000008, 0x06040000},  A{"pci_write", 32, 0x00020118, 0x00020100},
      A{"pci_write", 32, 0x01000018, 0x00020201}, A{"pci_read", 32, 0x02000008, 0x06040000},
      A{"pci_write", 32, 0x00020118, 0x00030100}, A{"pci_write", 32, 0x01000018, 0x00030201},
      A{"pci_write", 32, 0x02000018, 0x00030302}, A{"pci_read", 32, 0x03000008, 0x03000000},
      A{"pci_write", 32, 0x00020118, 0}};
  std::vector<A> with_reset = walk;
  with_reset.emplace_back("io_out", 8, 0xCF9, 0x06);
  EXPECT_EQ(boots[0], with_reset);
  EXPECT_EQ(boots[1], walk);
  EXPECT_EQ(first_boot_bridge_olds,
            (std::vector<uint64_t>{0, 0x00010100, 0, 0x00020100, 0x00020201, 0, 0x00030100}));
}

TEST_F(BoardsimTest, BadInputGetsOneLineAndStatusTwo) {
  struct Case {
    std::string arguments;
    std::string says;
  };
  // Inputs that are not ordinary files would abort, block or grow for ever.
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::ofstream(Path("big.bin"), std::ios::binary) << std::string((64 << 10) + 1, '\0');
  // Inputs that an output must not replace.
  std::ofstream(Path("setup.bin"), std::ios::binary) << std::string(361, '\0');
  std::ofstream(Path("kept.json")) << "{}";
  std::string many_events;
  for (int i = 0; i <= 1000; ++i) many_events += " --event s3";
  std::vector<Case> cases = {
      Case{"boot --set Bogus=1", "unknown Setup field 'Bogus'"},
      Case{"boot --set ThermalLimitValue=256", "out of range"},
      Case{"boot --set 361=1", "beyond the 361-byte record"},
      Case{"boot --setup /no/such/file", "cannot read Setup file"},
      Case{"boot --sio 7:0x100=1", "out of range"},
      Case{"boot --sio 7=1", "not DEV:REG=VALUE"},
      Case{"boot --trace /no/such/dir/t.jsonl", "cannot write trace file"},
      Case{"boot --no-setup --set 278=1", "cannot be combined"},
      Case{"boot --frobnicate", "--frobnicate"},
      Case{"boot --boot-mode s4", "expected normal, s3 or a number"},
      Case{"boot --event s1", "expected s3, s4, s5 or power-button"},
      Case{"boot --oem-init clock=00", "is not memory=HEX or switch=HEX"},
      Case{"boot --oem-init switch=0g", "is not a hex byte"},
      Case{"boot --trace -", "holds the report: add --quiet"},
      Case{"boot --json --quiet --state-out -", "holds the report"},
      Case{"boot --quiet --trace - --timeline -", "cannot both write to standard output"},
      Case{"boot --oem-init memory=00,", "--oem-init: '' is not memory=HEX or switch=HEX"},
      Case{"boot --oem-init memory=00,memory=01", "--oem-init: memory is given twice"},
      Case{"boot --oem-init switch=", "--oem-init switch: expected hex bytes"},
      Case{"boot --pm1-sts ''", "--pm1-sts: '' is not a number"},
      Case{"boot --pm1-cnt ''", "--pm1-cnt: '' is not a number"},
      Case{"boot --acpi-reg 0x1000=1",
           "--acpi-reg 0x1000=1: offset 0x1000 lies outside the ACPI block"},
      Case{"boot --acpi-reg 0x3bb=0x100", "--acpi-reg 0x3bb=0x100: 0x100 is out of range"},
      Case{"boot --acpi-reg 0x3bb", "--acpi-reg 0x3bb: not OFFSET=VALUE"},
      Case{"boot --acpi-reg pm=1", "--acpi-reg pm=1: 'pm' is not a number"},
      Case{"boot --acpi-reg 0x3bb=", "--acpi-reg 0x3bb=: '' is not a number"},
      Case{"sweep 278 --acpi-reg 0x3bb=on", "--acpi-reg 0x3bb=on: 'on' is not a number"},
      Case{"faults --acpi-reg 4096=0", "--acpi-reg 4096=0: offset 0x1000 lies outside"},
      Case{"boot --module WatchdogDXE", "--module WatchdogDXE: expected a module: WatchdogPei"},
      Case{"boot" + many_events, "--event s3: more than 1000 events"},
      Case{"boot --instruction-budget 0", "--instruction-budget: '0' is not a whole number"},
      Case{"boot --instruction-budget 1e20", "--instruction-budget: '1e20' is not a whole number"},
      Case{"boot --instruction-budget 99999999999999999999", "is not a whole number"},
      Case{"boot --setup " + Path("folder"),
           "cannot read Setup file '" + Path("folder") + "': it is a directory"},
      Case{"boot --setup /dev/zero", "it is not a regular file"},
      Case{"boot --setup " + Path("fifo"), "it is not a regular file"},
      Case{"boot --setup " + Path("big.bin"), "it is larger than 64 KiB"},
      Case{"sweep 278 --setup " + Path("folder"), "it is a directory"},
      Case{"setup show " + Path("folder"), "cannot read Setup file"},
      Case{"setup set " + Path("folder") + " 278=1", "cannot read Setup file"},
      Case{"setup show " + Path("fifo"), "it is not a regular file"},
      Case{"run " + Path("folder"), "cannot read scenario file"},
      Case{"run " + Path("fifo"), "it is not a regular file"},
      Case{"run /dev/zero", "it is not a regular file"},
      Case{"boot --variables " + Path("folder"), "variables file '" + Path("folder") + "': it is"},
      Case{"boot --variables " + Path("fifo"), "it is not a regular file"},
      // Known before the boot, like a trace file that cannot be written.
      Case{"boot --variables /no/such/dir/nv.json", "cannot write variables file"},
      // An empty address would boot without gdb as if the option were not there.
      Case{"boot --gdb ''", "--gdb: expected [HOST:]PORT, not an empty address"},
      Case{"run " + std::string(EXAMPLES_DIR) + "/default-boot.json --gdb ''",
           "not an empty address"},
      Case{"faults --statuses ''",
           "--statuses '': expected status names or numbers separated by commas"},
      Case{"faults --statuses EFI_NOT_FOUND,", "--statuses 'EFI_NOT_FOUND,': expected"},
      // An output never replaces an input, nor another output.
      Case{"boot --setup " + Path("setup.bin") + " --trace " + Path("setup.bin"),
           "--trace " + Path("setup.bin") + " would replace the input of --setup"},
      Case{"run " + Path("kept.json") + " --state-out " + Path("kept.json"),
           "--state-out " + Path("kept.json") + " would replace the input of the scenario"},
      Case{"boot --trace " + Path("out.json") + " --state-out " + Path("out.json"),
           "--trace and --state-out name the same file"},
      Case{"boot --variables " + Path("setup.bin") + " --setup " + Path("setup.bin"),
           "--variables " + Path("setup.bin") + " would replace the input of --setup"},
      Case{"boot --host kind", "--host kind: expected a host profile: strict, classic, modern"},
      Case{"run " + std::string(EXAMPLES_DIR) + "/default-boot.json --host kind",
           "--host kind: expected a host profile"},
      Case{"boot --setup-change pci-io", "--setup-change pci-io: 'pci-io' is not POINT[#N]:CHANGE"},
      Case{"boot --setup-change later:delete",
           "--setup-change later:delete: unknown point 'later': expected one of table-service"},
      Case{"boot --setup-change smi#0:delete", "--setup-change smi#0:delete: occurrences count"},
      Case{"sweep 278 --setup-change smi:NoSuchField=1", "unknown Setup field 'NoSuchField'"},
      Case{"faults --setup-change smi:size=70000", "--setup-change smi:size=70000: "},
  };
  // A store file is checked field by field; one that was not read whole and
  // right is neither run on nor written back.
  const std::string setup_entry =
      R"({"name":"Setup","guid":"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9","attributes":)";
  const std::vector<std::pair<std::string, std::string>> stores = {
      {R"({"variables":[)" + setup_entry + R"(1e20,"hex":"00"}]})", "/variables/0/attributes"},
      {R"({"variables":[)" + setup_entry + R"(-1,"hex":"00"}]})", "/variables/0/attributes"},
      {R"({"variables":[)" + setup_entry + R"(1.9,"hex":"00"}]})", "/variables/0/attributes"},
      {R"({"variables":[)" + setup_entry + R"(4294967296,"hex":"00"}]})",
       "/variables/0/attributes"},
      {R"({"variables":[)" + setup_entry + R"(0,"hex":"00"}]})", "/variables/0/attributes"},
      {R"({"variables":[)" + setup_entry + R"(7,"hex":"000"}]})", "/variables/0/hex"},
      {R"({"variables":{"Setup":)" + setup_entry + R"(7,"hex":"00"}}})", "/variables: expected"},
  };
  for (size_t i = 0; i < stores.size(); ++i) {
    std::string file = Path("store" + std::to_string(i) + ".json");
    std::ofstream(file) << stores[i].first;
    cases.push_back(
        {"boot --variables " + file, "variables file '" + file + "': " + stores[i].second});
  }
  for (const Case& c : cases) {
    Outcome run = Boardsim(c.arguments);
    std::string shown = c.arguments.substr(0, 80);
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << shown << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    EXPECT_EQ(Slurp(Path("store" + std::to_string(i) + ".json")), stores[i].first);
  }
  EXPECT_EQ(Slurp(Path("setup.bin")), std::string(361, '\0'));
  EXPECT_EQ(Slurp(Path("kept.json")), "{}");
}

// Names in the store outside ASCII come back from a run as they went in.
TEST_F(BoardsimTest, VariableFileKeepsNamesOutsideAscii) {
  // The first escape is a two-byte character in UTF-8; the second lies above U+FFFF and needs two
  // units in UTF-16, the encoding of UEFI variable names. A conversion that handles only single
  // units would lose it.
  const std::string name = "S\u00e9tup \U0001F600";
  // The braces decide the JSON type: a list of key-value pairs becomes an object, and the extra
  // pair of braces around it makes "variables" an array with one entry. Without that layer it
  // would be an object, which the store reader rejects.
  nlohmann::ordered_json store = {{"variables",
                                   {{{"name", name},
                                     {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                                     {"attributes", 7},
                                     {"hex", "01"}}}}};
  std::ofstream(Path("nv.json")) << store.dump();
  ASSERT_EQ(Boardsim("boot --quiet --variables " + Path("nv.json")).status, 0);
  nlohmann::json saved = nlohmann::json::parse(Slurp(Path("nv.json")));
  // The name is searched for among all the entries because the boot saves its own variables, such
  // as Setup, to the same file; neither the number of entries nor their order is fixed here.
  std::vector<std::string> names;
  for (const auto& variable : saved["variables"]) names.push_back(variable["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << saved.dump();
}

// --version of both tools names the commit the build came from and the day
// it was built, and needs no command.
TEST_F(BoardsimTest, VersionNamesTheCommitAndTheDateOfTheBuild) {
  for (const std::string tool : {"boardsim", "fwpack"}) {
    const std::string program = tool == "boardsim" ? BOARDSIM : FWPACK;
    Outcome run = RunProgram(program, "--version", dir_ / "stderr.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(tool + " built from commit ([0-9a-f]{12}(\\+changes)?|unknown) on "
                                   "[0-9]{4}-[0-9]{2}-[0-9]{2}\n")))
        << run.out;
    Outcome bare = RunProgram(program, "", dir_ / "stderr.txt");
    EXPECT_EQ(bare.status, 2) << tool;
    EXPECT_NE(bare.err.find("A subcommand is required"), std::string::npos) << bare.err;
  }
}

// Every command's help names its values in its own words: no wording of
// the parser's own ("INT in [1 - 100]", "1 OR MORE", "{pei,dxe,smm}").
TEST_F(BoardsimTest, HelpShowsNoParserWording) {
  const std::regex parser_words(":INT|:TEXT|INT in \\[|OR MORE|:\\{");
  for (std::string command :
       {"", "boot", "run", "sweep", "faults", "setup", "tables", "coverage"}) {
    Outcome help = Boardsim(command + " --help");
    EXPECT_EQ(help.status, 0) << command;
    std::smatch found;
    EXPECT_FALSE(std::regex_search(help.out, found, parser_words))
        << command << ": " << found.str() << "\n"
        << help.out;
  }
}

}  // namespace
}  // namespace boardsim::testing
