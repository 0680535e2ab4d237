// Scenario files: the examples, saving a boot as a scenario and running it
// again, faults in scenario files, and how a run ends when an image or a
// module's code is at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "boardsim_runner.h"
#include "spoiled_images.h"
#include "tests/test_images.h"

namespace boardsim::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch directory, which holds its scenarios, outputs, image copies and
// the captured standard error. Tests write files there, pass their full paths to the command and
// compare what it leaves behind.
class BoardsimScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ScratchDir("boardsim-scenario"); }
  // GoogleTest calls this even when an ASSERT ended the test early, so a failing test also gives
  // up its directory.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Runs of one test share stderr.txt and overwrite it, so the text of an earlier run survives
  // only in its Outcome.
  Outcome Boardsim(const std::string& arguments) const {
    return RunBoardsim(arguments, dir_ / "stderr.txt");
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before a command can be given its path. A file of the same name is replaced, so a loop
  // can reuse one name.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }
  // The shipped images with one module's files replaced by a test image's.
  std::string ImagesWith(const std::string& module, const fs::path& image,
                         const fs::path& twin) const {
    // The qualifier reaches the function of the enclosing namespace. A bare ImagesWith would find
    // this member, which takes three arguments, and would not compile.
    return testing::ImagesWith(dir_, module, image, twin).string();
  }

  fs::path dir_;
};

// Each example checks its own report through its "expect" lines, under
// every host profile: a module whose outcome depends on what the firmware
// core may choose would pass on one platform and fail on another. The
// shipped images misuse no memory and pass no wrong argument in any of them.
TEST_F(BoardsimScenarioTest, EveryExampleRunsAndShowsWhatItExpectsUnderEveryHost) {
  int examples = 0;
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    nlohmann::json scenario = nlohmann::json::parse(Slurp(entry.path()));
    EXPECT_FALSE(scenario.value("expect", nlohmann::json::array()).empty()) << entry.path();
    // The order of two modules' notifications may differ; what they leave
    // behind may not.
    std::string state;
    for (const char* host : {"strict", "classic", "modern"}) {
      std::string where = entry.path().string() + " --host " + host;
      Outcome run = Boardsim("run " + where);
      EXPECT_EQ(run.status, 0) << where << ": " << run.err;
      EXPECT_EQ(run.err, "") << where;
      EXPECT_EQ(run.out.find("Memory findings:"), std::string::npos) << where << run.out;
      EXPECT_EQ(run.out.find("Argument findings:"), std::string::npos) << where << run.out;
      std::string json = Boardsim("run " + where + " --json").out;
      if (state.empty()) state = json;
      EXPECT_EQ(json, state) << where << ": the board's state differs from the strict host's";
    }
  }
  EXPECT_GT(examples, 0);
}

// A boot saved as a scenario runs again to the same trace and state.
TEST_F(BoardsimScenarioTest, SavedScenarioRepeatsTheBoot) {
  // The record is filled with 0x01 bytes, so that a run that lost it would start from different
  // contents.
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
  // The report, the trace and the state are compared as text, byte for byte, so even a change in
  // order or layout between the two runs counts as a difference.
  EXPECT_EQ(run.out, boot.out);
  EXPECT_EQ(Slurp(Path("b.jsonl")), Slurp(Path("a.jsonl")));
  EXPECT_EQ(Slurp(Path("b.json")), Slurp(Path("a.json")));
  nlohmann::json saved = nlohmann::json::parse(Slurp(Path("saved.json")));
  // The value given as 0x30 is saved as the number 48, under the same key 348 it was set by, and
  // the named field keeps its name. Parsing both sides makes spacing irrelevant here.
  EXPECT_EQ(saved["set"], nlohmann::json::parse(R"({"WatchdogEnable":1,"348":48})"));
  EXPECT_EQ(saved["board"]["display"], "bus2");
}

// A run that keeps its store in a file starts from what the last run left:
// the saved scenario carries that store, so that `run` repeats the second of
// two boots of a display that appears (found and reset, then completed).
TEST_F(BoardsimScenarioTest, SavedScenarioCarriesTheStoreTheRunStartedFrom) {
  // Both boots get the same options and the same v.json, which does not exist before the first.
  // The store left in that file is therefore what sets the second boot apart.
  std::string options = "--display bus1 --variables " + Path("v.json");
  Outcome first = Boardsim("boot " + options + " --save-scenario " + Path("first.json"));
  ASSERT_EQ(first.status, 0) << first.err;
  Outcome second = Boardsim("boot " + options + " --save-scenario " + Path("second.json") +
                            " --trace " + Path("a.jsonl") + " --state-out " + Path("a.json"));
  ASSERT_EQ(second.status, 0) << second.err;
  // This guards the comparisons below: if both boots gave the same report, a scenario that dropped
  // the store could still seem to repeat the second one.
  ASSERT_NE(second.out, first.out) << "the second boot starts from the first one's store";
  nlohmann::json started = nlohmann::json::parse(Slurp(Path("second.json")))["variables"];
  EXPECT_EQ(started.size(), 1u) << "the Setup the first boot stored";
  EXPECT_EQ(nlohmann::json::parse(Slurp(Path("first.json")))["variables"], nlohmann::json::array())
      << "the first boot started from no file: an empty store";

  // Taken before the scenario runs, so that the later checks can tell whether either run touched
  // the file.
  std::string stored_after = Slurp(Path("v.json"));
  Outcome run =
      Boardsim("run " + Path("second.json") + " --trace " + Path("b.jsonl") + " --state-out " +
               Path("b.json") + " --save-scenario " + Path("again.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, second.out);
  EXPECT_EQ(Slurp(Path("b.jsonl")), Slurp(Path("a.jsonl")));
  EXPECT_EQ(Slurp(Path("b.json")), Slurp(Path("a.json")));
  // Saving a scenario while running it gives back the same bytes, so nothing is lost or added by a
  // round trip.
  EXPECT_EQ(Slurp(Path("again.json")), Slurp(Path("second.json")));
  EXPECT_EQ(Slurp(Path("v.json")), stored_after) << "running the scenario leaves the file alone";

  // Here the store comes from two places, the scenario and the option. The command refuses the
  // pair as bad input instead of choosing one, and v.json keeps its contents.
  Outcome both = Boardsim("run " + Path("second.json") + " --variables " + Path("v.json"));
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("carries the variable store"), std::string::npos) << both.err;
  EXPECT_EQ(Slurp(Path("v.json")), stored_after);
}

// A Setup file named by a scenario is read from the scenario's folder,
// wherever boardsim runs.
TEST_F(BoardsimScenarioTest, SetupFileBesideTheScenarioIsRead) {
  Write("setup.bin", std::string(400, '\x02'));
  // The scenario names the file without a folder, and the test does not change the working
  // directory to the scratch one. A lookup relative to the working directory would therefore miss
  // it.
  std::string file = Write("s.json", R"({"setup": {"file": "setup.bin"}})");
  Outcome run = Boardsim("run " + file + " --state-out " + Path("state.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json setup = nlohmann::json::parse(Slurp(Path("state.json")))["setup"];
  EXPECT_EQ(setup["size"], 400);
  // Two bytes of 0x02 print as "0202", which shows that the state holds the file's contents and
  // not just a record of the same size.
  EXPECT_EQ(setup["hex"].get<std::string>().substr(0, 4), "0202");
}

TEST_F(BoardsimScenarioTest, FaultsInAScenarioFileNameTheirJsonPath) {
  struct Case {
    std::string json;
    std::string says;
  };
  fs::create_directory(dir_ / "folder");
  std::string many_events;
  for (int i = 0; i <= 1000; ++i) many_events += std::string(i == 0 ? "" : ",") + "\"s5\"";
  for (const Case& c : {
           Case{R"({"boots": 2,})", "not JSON"},
           // Found by the scenario_file fuzz target: bad input, not a failure.
           Case{R"({"boots": 444e444})", "not JSON: a number too large"},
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
           Case{R"({"variables": {}})", "/variables: expected an array"},
           Case{R"({"variables": [{"name": "Setup"}]})", "/variables/0/attributes: missing"},
           Case{R"({"variables": [{"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                                   "attributes": 7, "hex": "0"}]})",
                "/variables/0/hex: "},
           Case{R"({"setup": null, "set": {"ThermalLimitMode": 1}})", "/set: "},
           Case{R"({"oem_init": {"memory": "00", "extra": "00"}})", "/oem_init/extra: "},
           Case{R"({"oem_init": {"memory": ""}})", "/oem_init/memory: expected hex bytes"},
           Case{R"({"board": {"pm1_sts": ""}})", "/board/pm1_sts: '' is not a number"},
           Case{R"({"acpi": "0x3bb=1"})", "/acpi: expected an array of strings"},
           Case{R"({"acpi": ["0x3bb=1", "0x2000=1"]})", "/acpi/1: offset 0x2000 lies outside"},
           Case{R"({"modules": ["WatchdogDxe", "Foo"]})", "/modules/1: expected a module"},
           Case{R"({"modules": []})", "/modules: expected at least one module"},
           Case{R"({"setup": {"file": "folder"}})", "/setup/file: cannot read Setup file"},
           // Found by the scenario_file fuzz target: the system's refusal of
           // the name escaped as a failed run.
           Case{R"({"setup": {"file": ")" + std::string(300, 'a') + R"("}})",
                "/setup/file: not a usable file name (File name too long)"},
           Case{R"({"events": [)" + many_events + "]}", "/events/1000: more than 1000 events"},
           // A key read from the file may hold control characters: shown escaped,
           // the message stays one line.
           Case{R"({"set": {"Bo\ngus\u001b[2J": 1}})", "/set/Bo\\x0agus\\x1b[2J: unknown"},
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

// Status 1 is kept for a report that does not meet its expectations, apart from 2 for bad input
// and 3 for a module's fault. With --quiet the report is not printed, yet it is still checked.
TEST_F(BoardsimScenarioTest, ReportWithoutWhatTheScenarioExpectsFailsTheRun) {
  std::string file =
      Write("s.json", R"j({"expect": ["Boot 1 (normal): completed", "Boot 2 (normal)"]})j");
  Outcome run = Boardsim("run " + file + " --quiet");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("the report lacks \"Boot 2 (normal)\""), std::string::npos) << run.err;
}

// A failing run lists every expectation that is missing, not only the first,
// on standard error; both a failing and a passing one end the report with
// how many held.
TEST_F(BoardsimScenarioTest, RunCountsTheExpectationsThatHeld) {
  std::string failing = Write("f.json", R"j({"expect": ["Ended: completed", "Boot 1 (normal)",
      "Calls:", "Boot 2 (normal)", "Ended: completed"]})j");
  Outcome run = Boardsim("run " + failing);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "boardsim: the report lacks \"Boot 1 (normal)\" after the lines expected before it\n"
            "boardsim: the report lacks \"Calls:\" after the lines expected before it\n"
            "boardsim: the report lacks \"Boot 2 (normal)\"\n"
            "boardsim: the report lacks \"Ended: completed\" after the lines expected before it\n");
  EXPECT_TRUE(run.out.ends_with("Ended: completed\n1 of 5 expectations met\n")) << run.out;
  Outcome quiet = Boardsim("run " + failing + " --quiet");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_TRUE(quiet.err.ends_with("boardsim: 1 of 5 expectations met\n")) << quiet.err;
  std::string passing =
      Write("p.json", R"j({"expect": ["Boot 1 (normal)", "Calls:", "Ended: completed"]})j");
  Outcome pass = Boardsim("run " + passing);
  ASSERT_EQ(pass.status, 0) << pass.err;
  EXPECT_TRUE(pass.out.ends_with("Ended: completed\n3 of 3 expectations met\n")) << pass.out;
  EXPECT_NO_THROW(nlohmann::json::parse(Boardsim("run " + passing + " --json").out));
}

TEST_F(BoardsimScenarioTest, QuietPrintsNothingAndJsonPrintsTheState) {
  Outcome quiet = Boardsim("boot --quiet --state-out " + Path("s.json"));
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  Outcome json = Boardsim("boot --json");
  ASSERT_EQ(json.status, 0) << json.err;
  // The two documents come from separate runs, so this also needs a boot to give the same state
  // each time. They are compared as parsed values, which leaves their layout free.
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(Slurp(Path("s.json"))));
}

// An image the board would not load as firmware is bad input, found before
// any boot, whatever command runs it.
TEST_F(BoardsimScenarioTest, ImageUnfitToLoadIsBadInput) {
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::string description;
    std::string command;  // boot, tables or sweep
    // Changes a copy of the images; null means that the command gets the empty folder instead.
    std::function<void(const fs::path& images)> spoil;
    std::string says;
  };
  // Offset 16 of the optional header is AddressOfEntryPoint in PE32 and PE32+ alike, so one
  // function spoils images of either format.
  auto entry_outside = [](PeBytes& pe) { pe.Put32(pe.optional_header() + 16, 0xFFFFFFF0); };
  const Case cases[] = {
      {"no images", "boot", nullptr, "image WatchdogPei.efi is missing"},
      {"not a PE file", "boot",
       [&](const fs::path& images) {
         // The text starts with the DOS signature but ends long before a full header, so checking
         // the first two bytes is not enough to refuse it.
         Write("broken.efi", "MZ but nothing more");
         fs::copy_file(Path("broken.efi"), images / "WatchdogDxe.efi",
                       fs::copy_options::overwrite_existing);
       },
       "image WatchdogDxe.efi is not a valid image"},
      {"a folder in place of an image", "boot",
       [](const fs::path& images) {
         // The file has to go first, since a directory cannot be created under a name that a
         // regular file holds.
         fs::remove(images / "OemHookPei.efi");
         fs::create_directory(images / "OemHookPei.efi");
       },
       "image OemHookPei.efi is not a valid image: cannot read"},
      {"a device in place of an image", "boot",
       [](const fs::path& images) {
         fs::remove(images / "OemHookPei.efi");
         // Reading /dev/zero never reaches an end, so the kind of file has to be checked before
         // its contents are read; otherwise this case would not finish.
         fs::create_symlink("/dev/zero", images / "OemHookPei.efi");
       },
       "it is not a regular file"},
      {"entry point outside the image", "boot",
       [&](const fs::path& images) { Spoil(images, "ThermalLimitDxe", entry_outside); },
       "image ThermalLimitDxe.efi is not a valid image: entry point RVA 0xfffffff0 lies outside"},
      {"entry point outside BoardTablePei", "tables",
       [&](const fs::path& images) { Spoil(images, "BoardTablePei", entry_outside); },
       "image BoardTablePei.efi is not a valid image: entry point RVA 0xfffffff0"},
      {"entry point outside, in a sweep", "sweep 278 --values 0,1",
       [&](const fs::path& images) { Spoil(images, "WatchdogDxe", entry_outside); },
       "image WatchdogDxe.efi is not a valid image: entry point"},
      {"SMM image larger than SMRAM", "boot",
       [](const fs::path& images) {
         // Offset 56 of the optional header is SizeOfImage. The file itself stays small and only
         // claims 32 MiB, so the refusal must come from the claimed size.
         Spoil(images, "SleepHandlerSmm",
               [](PeBytes& pe) { pe.Put32(pe.optional_header() + 56, 0x2000000); });
       },
       "image SleepHandlerSmm.efi is not a valid image: SizeOfImage 0x2000000 does not fit in "
       "SMRAM"},
      {"NumberOfRvaAndSizes 0xFFFFFFFF", "boot",
       [](const fs::path& images) {
         Spoil(images, "WatchdogPei", [](PeBytes& pe) { pe.Put32(pe.DirectoryCount(), ~0u); });
       },
       "NumberOfRvaAndSizes 0xffffffff exceeds"},
      // The import directory pointed at code, whose first 20 bytes read as a
      // descriptor of a real import.
      {"an import", "boot",
       [](const fs::path& images) {
         Spoil(images, "WatchdogDxe", [](PeBytes& pe) {
           // Directory 1 is the import table, and each directory entry is an RVA followed by a
           // size. The RVA is taken from the first section header, where offset 12 holds
           // VirtualAddress. A size of 40 makes room for two descriptors of 20 bytes.
           pe.Put32(pe.Directory(1), pe.U32(pe.SectionHeader(0) + 12));
           pe.Put32(pe.Directory(1) + 4, 40);
         });
       },
       "image WatchdogDxe.efi is not a valid image: imports from"},
      {"a 64-bit relocation in a PE32 image", "boot",
       [](const fs::path& images) {
         Spoil(images, "WatchdogPei", [](PeBytes& pe) {
           // Directory 5 is the base relocation table. Its blocks start with 8 bytes, the page RVA
           // and the block size, and 16-bit entries follow.
           const size_t first_entry = pe.FileOffset(pe.U32(pe.Directory(5))) + 8;
           // The top four bits of an entry are its type and the low twelve its offset in the page.
           // The offset is kept and the type becomes 10, a 64-bit relocation: an entry 0x3010
           // would turn into 0xA010.
           pe.Put16(first_entry, static_cast<uint16_t>(0xA000 | (pe.U32(first_entry) & 0xFFF)));
         });
       },
       "64-bit relocation at RVA"},
      {"the twin of another module", "boot",
       [](const fs::path& images) {
         // The file put in place is a well-formed image, so only a comparison with the module it
         // should belong to can refuse it.
         fs::copy_file(images / "unstripped" / "WatchdogDxe.efi",
                       images / "unstripped" / "ThermalLimitDxe.efi",
                       fs::copy_options::overwrite_existing);
       },
       "image unstripped/ThermalLimitDxe.efi is not the twin of ThermalLimitDxe.efi"},
      // Raw name bytes would break the one-line message or drive the terminal.
      {"a section name with a newline and an escape sequence", "boot",
       [](const fs::path& images) {
         Spoil(images, "ThermalLimitDxe", [](PeBytes& pe) {
           // These eight bytes fill the whole name field and leave no terminating zero, so the
           // reader has to stop at the field's end.
           pe.Put(pe.SectionHeader(0), {'.', 't', '\n', 0x1B, '[', '3', '1', 'm'});
           // Offset 20 of a section header is PointerToRawData. Pointing it far past the end of
           // the file provokes an error that has to quote the section's name.
           pe.Put32(pe.SectionHeader(0) + 20, 0x7FFF0000);
         });
       },
       "section .t\\x0a\\x1b[31m raw data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case starts again from a fresh copy, so that the damage done by an earlier case cannot
    // cause the error seen in this one.
    fs::remove_all(dir_ / "images");
    fs::path images = dir_ / "empty";
    // An empty std::function tests false, which leaves the first case with the empty folder.
    if (c.spoil) {
      images = CopyOfImages(dir_);
      c.spoil(images);
    }
    Outcome run = Boardsim(c.command + " --images " + images.string());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("boardsim: ")) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Nothing on standard output shows that the image was refused before any report was begun.
    EXPECT_EQ(run.out, "");
  }
}

// Image code that faults or never returns ends the run as a fault of its
// module, with status 3, in every command that runs it.
TEST_F(BoardsimScenarioTest, ModuleThatHangsOrFaultsEndsWithStatusThree) {
  struct Case {
    std::string description;
    std::string module;
    std::vector<uint8_t> entry;  // empty: the images as built
    std::string arguments;
    std::string says;
  };
  // This is the budget when no option sets one. The cases that spin rely on it, while the last
  // case passes a budget of 1000 and expects that number in the message instead.
  const std::string budget = "ran past its budget of 10000000 instructions without returning";
  const Case cases[] = {
      {"a PEI entry that spins", "WatchdogPei", kJumpToItself, "boot",
       "WatchdogPei faulted at 0x10000"},
      {"a DXE entry that spins", "ThermalLimitDxe", kJumpToItself, "boot",
       "(ThermalLimitDxeEntry): " + budget},
      {"BoardTablePei spinning in tables", "BoardTablePei", kJumpToItself, "tables",
       "BoardTablePei faulted at 0x"},
      {"BoardTablePei publishing nothing", "BoardTablePei", kReturnUnsupported, "tables",
       "BoardTablePei faulted: its entry returned EFI_UNSUPPORTED and published no table set"},
      {"a sweep whose every run spins", "ThermalLimitDxe", kJumpToItself, "sweep 278 --values 0,1",
       "2 of 2 runs ended in a module's fault; the first, with 278=0: "
       "ThermalLimitDxe faulted"},
      {"a budget smaller than the images need",
       "",
       {},
       "boot --instruction-budget 1000",
       "ran past its budget of 1000 instructions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(dir_ / "images");
    fs::path images = CopyOfImages(dir_);
    if (!c.entry.empty()) {
      // Only the code at the entry point is overwritten. The headers stay valid, so the image
      // passes the checks made on loading and the run ends with status 3, not with the 2 of an
      // unfit image.
      Spoil(images, c.module, [&](PeBytes& pe) { pe.Put(pe.EntryPoint(), c.entry); });
    }
    Outcome run = Boardsim(c.arguments + " --images " + images.string());
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.err.starts_with("boardsim: ")) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // A spinning entry must be stopped by the budget and not by some other fault. The entry that
    // returns EFI_UNSUPPORTED comes back on its own, so it is left out.
    if (c.entry == kJumpToItself) {
      EXPECT_NE(run.err.find(budget), std::string::npos) << run.err;
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Symbol names are read from the twin as bytes: ones that are not UTF-8
// are shown escaped in the report, the trace and the timeline.
TEST_F(BoardsimScenarioTest, SymbolNamesThatAreNotUtf8AreShownEscaped) {
  fs::path images = CopyOfImages(dir_);
  fs::path twin = images / "unstripped" / "ThermalLimitDxe.efi";
  std::string bytes = Slurp(twin);
  for (size_t at = bytes.find("ThermalLimitDxeEntry"); at != std::string::npos;
       at = bytes.find("ThermalLimitDxeEntry", at)) {
    // Two bytes replace two, "Th" becoming 0xFF and a newline, so the file keeps its length and
    // everything after the name stays at its offset. The name no longer matches at this place,
    // which lets the next search start from the same position and move on.
    bytes.replace(at, 2, "\xff\n");
  }
  std::ofstream(twin, std::ios::binary | std::ios::trunc) << bytes;
  Outcome run = Boardsim("boot --images " + images.string() + " --trace " + Path("t.jsonl") +
                         " --timeline " + Path("tl.json"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The backslashes are part of the text shown: the two replaced bytes appear as \xff and \x0a,
  // followed by the untouched rest of the name.
  const std::string shown = "\\xff\\x0aermalLimitDxeEntry";
  EXPECT_NE(run.out.find("ThermalLimitDxe: " + shown + " returned"), std::string::npos) << run.out;
  std::string trace = Slurp(Path("t.jsonl"));
  // The shown name contains backslashes, which JSON doubles. Dumping it through the library gives
  // the form it has in the raw trace text.
  EXPECT_NE(trace.find("\"name\":" + nlohmann::json(shown).dump()), std::string::npos);
  // The parser throws on bytes that are not valid UTF-8, so a raw 0xFF in the timeline would fail
  // here.
  EXPECT_NO_THROW(nlohmann::json::parse(Slurp(Path("tl.json"))));
}

// A wrong argument is a finding of the report, and fails a scenario that
// checks itself even when every line it expects is there, with the status
// of findings; --allow-findings keeps the report and ends with 0.
TEST_F(BoardsimScenarioTest, AnArgumentFindingFailsTheRun) {
  fs::path test_images = TestImages() / "test";
  std::string dir = ImagesWith("ThermalLimitDxe", test_images / "WrongArgumentDxe.efi",
                               test_images / "unstripped" / "WrongArgumentDxe.efi");
  Write("wrong.json", R"({"modules": ["ThermalLimitDxe"], "expect": ["Ended: completed"]})");
  Outcome run = Boardsim("run " + Path("wrong.json") + " --images " + dir);
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.out.find("Argument findings:\n    GetVariable DataSize: "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("argument: ThermalLimitDxe: GetVariable DataSize: "), std::string::npos)
      << run.out;
  EXPECT_TRUE(
      run.out.ends_with("1 of 1 expectations met\n1 argument finding: exit status 4 "
                        "(--allow-findings to report them only)\n"))
      << run.out;
  EXPECT_NE(run.err.find("1 argument finding"), std::string::npos) << run.err;
  Outcome allowed =
      Boardsim("run " + Path("wrong.json") + " --images " + dir + " --allow-findings");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_TRUE(allowed.out.ends_with("1 argument finding, allowed by --allow-findings\n"))
      << allowed.out;
}

// A test image that misuses memory: boot reports every finding, says so on
// its last line and ends with the status of findings, unless allowed.
TEST_F(BoardsimScenarioTest, MemoryFindingsFailTheBoot) {
  fs::path test_images = TestImages() / "test";
  std::string dir = ImagesWith("ThermalLimitDxe", test_images / "MemoryMisuseDxe.efi",
                               test_images / "unstripped" / "MemoryMisuseDxe.efi");
  Outcome run = Boardsim("boot --images " + dir);
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_NE(run.out.find("  Memory findings:\n"), std::string::npos) << run.out;
  std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last, std::regex("[0-9]+ memory findings: exit status 4 "
                                                "\\(--allow-findings to report them only\\)\n")))
      << last;
  Outcome quiet = Boardsim("boot --quiet --images " + dir);
  EXPECT_EQ(quiet.status, 4);
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("memory findings: exit status 4"), std::string::npos) << quiet.err;
  Outcome allowed = Boardsim("boot --allow-findings --images " + dir);
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.out.find("  Memory findings:\n"), std::string::npos);
}

// A driver that stores to unmapped memory: the run names the image, the
// instruction and its symbol, ends with status 3 and still writes the trace
// up to the fault.
TEST_F(BoardsimScenarioTest, ModuleFaultIsReportedWithImageAddressAndSymbol) {
  fs::path test_images = TestImages() / "test";
  // The twin is replaced together with the image, so that the symbols match the code. The fault is
  // then reported under the module name ThermalLimitDxe but with a function of FaultingDxe.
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
  // The trace holds one JSON value per line. A last line cut short by the fault would make the
  // parser throw.
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  // An ASSERT is needed here, since back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "fault");
  EXPECT_EQ(events.back()["image"], "ThermalLimitDxe");
  // The kind is tested first, so the name is looked up only in "leave" events; looking up a
  // missing key in a const object is undefined.
  auto watchdog_entry = std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) {
    return e["kind"] == "leave" && e["name"] == "WatchdogDxeEntry";
  });
  EXPECT_NE(watchdog_entry, events.end()) << "the drivers before it ran";
  EXPECT_EQ(nlohmann::json::parse(Slurp(Path("s.json")))["boots"][0]["ended"], "fault");
  nlohmann::json timeline = nlohmann::json::parse(Slurp(Path("tl.json")));
  bool fault_marker = false;
  for (const auto& event : timeline["traceEvents"]) {
    // In the trace event format, phase "i" is an instant event and scope "g" makes it global,
    // drawn across the whole timeline. The scope is read with a default because events of other
    // phases may lack it.
    fault_marker |= event["ph"] == "i" && event.value("s", "") == "g" &&
                    event["name"].get<std::string>().find("fault") != std::string::npos;
  }
  EXPECT_TRUE(fault_marker) << "the timeline ends with the fault";
}

// The fault names one function, the twin's, on standard error and in the
// report, with the instruction at its place in the image; the report and the
// trace add the registers. Without the twin both warn that its functions go
// unnamed.
TEST_F(BoardsimScenarioTest, ModuleFaultShowsTheInstructionAndRegisters) {
  fs::path test_images = fs::path(IMAGE_DIR) / "test";
  std::string dir = ImagesWith("ThermalLimitDxe", test_images / "FaultingDxe.efi",
                               test_images / "unstripped" / "FaultingDxe.efi");
  Outcome run = Boardsim("boot --images " + dir + " --trace " + Path("t.jsonl"));
  ASSERT_EQ(run.status, 3) << run.err;
  std::string last_event = Slurp(Path("t.jsonl"));
  // Cuts out the last line. The search starts at size - 2 to skip the final newline: in "a\nb\n"
  // it finds index 1, and the text from index 2 on is "b\n". For a single line rfind returns npos,
  // and adding 1 wraps to 0, which keeps the whole text.
  last_event = last_event.substr(last_event.rfind('\n', last_event.size() - 2) + 1);
  nlohmann::json fault = nlohmann::json::parse(last_event);
  ASSERT_EQ(fault["kind"], "fault");
  std::string at = fault["at"];
  EXPECT_TRUE(at.starts_with("ThermalLimitDxe+0x") && at.ends_with(" StoreToNowhere")) << at;
  EXPECT_EQ(fault["pc"], fault["address"]);
  EXPECT_EQ(fault["instruction"], "movabs byte ptr [0xdead0000], al");
  // In the x64 calling convention of UEFI, rcx carries the first integer argument.
  EXPECT_EQ(fault["rcx"], 0x5Au) << "the value stored, as the caller passed it";
  EXPECT_EQ(fault["rip"], fault["pc"]) << "at the faulting instruction, not its block";
  // The location is taken from the trace, so the check below also proves that the trace, the error
  // message and the report agree on it.
  std::string instruction = "instruction at " + at + ": movabs byte ptr [0xdead0000], al";
  for (const std::string& shown : {run.err, run.out}) {
    EXPECT_NE(shown.find("(StoreToNowhere): write of 1 byte at unmapped address 0xdead0000"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(instruction), std::string::npos) << shown;
    // The entry function called the one that faulted; a search by the wrong address or in the
    // wrong symbols could add its name as a second one.
    EXPECT_EQ(shown.find("(FaultingDxeEntry)"), std::string::npos) << "one name: " << shown;
    EXPECT_EQ(shown.find("no unstripped twin"), std::string::npos) << shown;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.out.find("rcx=0x000000000000005a"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rflags="), std::string::npos) << run.out;

  // Only the symbols go; the image and its code stay. The same fault must therefore still show its
  // instruction, which is decoded from the image, while the function's name gives way to the
  // warning.
  fs::remove(fs::path(dir) / "unstripped" / "ThermalLimitDxe.efi");
  Outcome bare = Boardsim("boot --images " + dir);
  ASSERT_EQ(bare.status, 3) << bare.err;
  for (const std::string& shown : {bare.err, bare.out}) {
    EXPECT_NE(shown.find("ThermalLimitDxe has no unstripped twin"), std::string::npos) << shown;
    EXPECT_NE(shown.find("movabs byte ptr [0xdead0000], al"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace boardsim::testing
