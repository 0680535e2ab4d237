// The module pages (docs/modules/<Module>.md) against the build: each page
// holds a part generated from the shipped files (image and firmware-file
// sizes, file name, type, machine and dependency expression as fwpack reads
// them, the "Setup" bytes `boardsim boot --help` says the module reads, and
// every register it touches in a set of boardsim scenarios). The test fails
// when a page's part differs from what the build gives now;
// UPDATE_MODULE_PAGES=1 writes it into the pages instead.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boardsim_runner.h"
#include "tools/fwpack/depex.h"
#include "tools/fwpack/file_description.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/pe_machine.h"
#include "tools/fwpack/sections.h"

namespace boardsim::testing {
namespace {

namespace fs = std::filesystem;

// The dependency sections of PEIMs, drivers and SMM drivers.
constexpr uint8_t kDxeDepex = 0x13, kPeiDepex = 0x1B, kSmmDepex = 0x1C;

constexpr const char* kBegin =
    "<!-- generated from the build (tests/cli/module_pages_test.cpp); "
    "UPDATE_MODULE_PAGES=1 writes it again -->\n";
constexpr const char* kEnd = "<!-- end of the generated part -->\n";

struct Module {
  std::string name;
  std::vector<std::string> scenarios;  // boardsim boot options, one run each
};

// Scenarios that take each module down every path that touches hardware.
const std::vector<Module> kModules = {
    {"WatchdogPei", {"--set WatchdogEnable=1", "--set WatchdogEnable=1 --boot-mode s3"}},
    {"BoardTablePei", {"", "--set 226=3 --set 234=1 --set 235=0"}},
    {"OemHookPei", {"--set MemClockChoice=5 --set ManualTimingSwitch=1 --set FlagChoice=2"}},
    {"WatchdogDxe", {"--set WatchdogEnable=1"}},
    {"ThermalLimitDxe", {"--set ThermalLimitMode=1", "--set ThermalLimitMode=2"}},
    {"DisplayDetectDxe", {"", "--display bus3 --boots 2", "--bridge 4.0 --display bus1 --boots 2"}},
    {"SioPowerPolicyDxe",
     {"--set PmRegisterChoice=1 --set SioPowerPolicy=1 --ac-loss --boots 2",
      "--set PmRegisterChoice=1 --set SioPowerPolicy=0 --sio 7:0xf0=0x01 --boots 2"}},
    {"SleepHandlerSmm",
     {"--set PmRegisterChoice=0 --set S3EventChoice=0 --set SioRegisterChoice=1 --event s3 "
      "--event s4 --event s5 --event power-button",
      "--set PmRegisterChoice=1 --set SioRegisterChoice=0 --event s3 --event s5"}},
};

Outcome Run(const std::string& program, const std::string& arguments) {
  const fs::path err = ScratchDir("module-pages") / "err";
  Outcome run = RunProgram(program, arguments, err);
  EXPECT_EQ(run.status, 0) << program << " " << arguments << ": " << run.err;
  return run;
}

// "name offset readers" lines of `boardsim boot --help`, for this module.
std::vector<std::string> SetupBytesRead(const std::string& module) {
  std::istringstream help(Run(BOARDSIM, "boot --help").out);
  std::vector<std::string> rows;
  bool in_fields = false;
  for (std::string line; std::getline(help, line);) {
    if (line.starts_with("Setup fields")) in_fields = true;
    if (!in_fields || line.find(module) == std::string::npos) continue;
    std::istringstream words(line);
    std::string field, offset;
    words >> field >> offset;
    rows.push_back("| " + offset + " | `" + field + "` |");
  }
  return rows;
}

// What one access reaches, as the report names its place: a Super I/O
// register by the index and device selected before it, PCI configuration
// by bus:dev.fn, everything else by port or address.
class AccessNamer {
 public:
  std::string Place(const nlohmann::json& e) {
    const std::string kind = e["kind"];
    const unsigned width = e["width"];
    if (e.contains("bus")) {
      const unsigned bus = e["bus"], dev = e["dev"], fn = e["fn"], reg = e["reg"];
      return fmt::format("PCI {:02x}:{:02x}.{:x} reg {:#04x} ({}), {} bits", bus, dev, fn, reg,
                         kind.starts_with("mmio") ? "window at 0xE0000000" : "root bridge", width);
    }
    if (kind.starts_with("mmio")) {
      return fmt::format("memory {:#010x}, {} bits", e["address"].get<uint64_t>(), width);
    }
    const unsigned port = e["port"];
    const unsigned value = e["value"];
    if (port == kIndexPort && kind == "io_out") {
      if (value == 0x87 || value == 0xAA) return "SIO index port 0x2E: entry key and exit, 8 bits";
      index_ = value;
      return "";  // named with the data access it selects
    }
    if (port == kIndexPort + 1) {
      if (index_ == kDeviceSelect) {
        if (kind == "io_out") device_ = value;
        return fmt::format("SIO logical-device select (reg {:#04x}), {} bits", index_, width);
      }
      return fmt::format("SIO dev {} reg {:#04x}, {} bits", device_, index_, width);
    }
    return fmt::format("port {:#05x}, {} bits", port, width);
  }

 private:
  static constexpr unsigned kIndexPort = 0x2E;
  static constexpr unsigned kDeviceSelect = 0x07;
  unsigned index_ = 0;
  unsigned device_ = 0;
};

// Every place the module reached in its scenarios, with "read", "written"
// or both.
std::map<std::string, std::set<std::string>> PlacesTouched(const Module& module) {
  std::map<std::string, std::set<std::string>> places;
  for (const std::string& scenario : module.scenarios) {
    std::istringstream trace(Run(BOARDSIM, "boot --quiet --trace - " + scenario).out);
    AccessNamer namer;
    for (std::string line; std::getline(trace, line);) {
      const auto e = nlohmann::json::parse(line);
      const std::string kind = e["kind"];
      const bool read = kind == "io_in" || kind == "mmio_read" || kind == "pci_read";
      const bool write = kind == "io_out" || kind == "mmio_write" || kind == "pci_write";
      if (!read && !write) continue;
      const std::string place = namer.Place(e);  // the namer follows every image's accesses
      if (e["image"] != module.name || place.empty()) continue;
      places[place].insert(read ? "read" : "written");
    }
  }
  return places;
}

// The firmware file as the build wrote it, read as fwpack reads it.
struct FileFacts {
  std::string guid, type, depex, machine;
  size_t data_alignment = 0;
};

FileFacts ReadFileFacts(const std::string& module) {
  const fs::path path = fs::path(FFS_DIR) / (module + ".ffs");
  const std::string text = Slurp(path);
  const fwpack::Bytes bytes(text.begin(), text.end());
  const auto file = fwpack::ReadFirmwareFile(bytes, fwpack::ErasedBytes::kZeros);
  FileFacts facts{file.name.ToString(), fwpack::FileTypeName(file.type), "none", "none",
                  file.data_alignment};
  for (const auto& s : fwpack::ReadSections(file.data)) {
    if (s.type == kPeiDepex || s.type == kDxeDepex || s.type == kSmmDepex) {
      facts.depex = fwpack::DescribeDepex(s.body);
    }
  }
  if (auto machine = fwpack::MachineOfFileData(file.data)) {
    facts.machine = fwpack::MachineName(*machine);
  }
  return facts;
}

std::string GeneratedPart(const Module& module) {
  const FileFacts file = ReadFileFacts(module.name);
  std::ostringstream part;
  part << kBegin << "| | |\n|---|---|\n";
  part << "| File name (GUID) | `" << file.guid << "` |\n";
  part << "| File type | " << file.type << " |\n";
  part << "| Dependency expression | `" << file.depex << "` |\n";
  part << "| Image | " << fs::file_size(fs::path(IMAGE_DIR) / (module.name + ".efi")) << " bytes, "
       << file.machine << " |\n";
  part << "| Firmware file | " << fs::file_size(fs::path(FFS_DIR) / (module.name + ".ffs"))
       << " bytes, data aligned to " << file.data_alignment << " |\n\n";
  const auto setup = SetupBytesRead(module.name);
  part << "\"Setup\" bytes it reads (`boardsim boot --help`):\n\n";
  if (setup.empty())
    part << "none\n";
  else {
    part << "| offset | field |\n|---|---|\n";
    for (const std::string& row : setup) part << row << "\n";
  }
  part << "\nRegisters it touches in these runs (";
  for (size_t i = 0; i < module.scenarios.size(); ++i) {
    const std::string& options = module.scenarios[i];
    part << (i ? ", " : "") << "`boardsim boot" << (options.empty() ? "" : " ") << options << "`";
  }
  part << "):\n\n";
  const auto places = PlacesTouched(module);
  if (places.empty())
    part << "none\n";
  else {
    part << "| place | access |\n|---|---|\n";
    for (const auto& [place, how] : places) {
      part << "| " << place << " | " << (how.size() == 2 ? "read and written" : *how.begin())
           << " |\n";
    }
  }
  part << kEnd;
  return part.str();
}

// The README's table gives each module's image size too.
TEST(ModulePages, ReadmeTableGivesEachImageSize) {
  const std::string readme = Slurp(fs::path(DOCS_DIR).parent_path() / "README.md");
  for (const Module& module : kModules) {
    const std::string row = "| [" + module.name + "](docs/modules/" + module.name + ".md) |";
    const size_t at = readme.find(row);
    ASSERT_NE(at, std::string::npos) << "README has no row for " << module.name;
    const std::string line = readme.substr(at, readme.find('\n', at) - at);
    const auto size = fs::file_size(fs::path(IMAGE_DIR) / (module.name + ".efi"));
    EXPECT_TRUE(line.ends_with("| " + std::to_string(size) + " bytes |")) << line;
  }
}

TEST(ModulePages, GeneratedPartsAgreeWithTheBuild) {
  const bool update = std::getenv("UPDATE_MODULE_PAGES") != nullptr;
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.name);
    const fs::path page = fs::path(DOCS_DIR) / "modules" / (module.name + ".md");
    std::string text = Slurp(page);
    const size_t begin = text.find(kBegin);
    const size_t end = text.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << page << " has no generated part";
    ASSERT_NE(end, std::string::npos) << page << " has no end of its generated part";
    const std::string now = GeneratedPart(module);
    const std::string written = text.substr(begin, end + std::string(kEnd).size() - begin);
    if (update) {
      text.replace(begin, written.size(), now);
      std::ofstream(page) << text;
      continue;
    }
    EXPECT_EQ(written, now) << page << " differs from the build; UPDATE_MODULE_PAGES=1 "
                            << "ctest -R ModulePages writes what the build gives";
  }
  fs::remove_all(ScratchDir("module-pages"));
}

}  // namespace
}  // namespace boardsim::testing
