#include "tools/boardsim/scenario/scenario_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "host/board/setup_record.h"
#include "host/core/variable_store_file.h"
#include "host/files/regular_file.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/scenario_store.h"
#include "tools/boardsim/scenario/setup_file.h"

namespace boardsim {
namespace {

using Json = nlohmann::ordered_json;

// Scenarios are a screenful of JSON; a file this large is not one.
constexpr uint64_t kMaxScenarioFileSize = 4 << 20;

// A fault at a JSON path; LoadScenario adds the file's name.
class JsonFault : public std::runtime_error {
 public:
  JsonFault(const std::string& path, const std::string& what)
      : std::runtime_error(fmt::format("{}: {}", path.empty() ? "/" : path, what)) {}
};

void CheckKeys(const Json& object, const std::string& path, std::set<std::string_view> known) {
  if (!object.is_object()) throw JsonFault(path, "expected an object");
  for (const auto& [key, value] : object.items()) {
    if (!known.contains(key)) throw JsonFault(path + "/" + key, "not a scenario setting");
  }
}

std::string String(const Json& value, const std::string& path) {
  if (!value.is_string()) throw JsonFault(path, "expected a string");
  return value.get<std::string>();
}

// A number, written as a JSON number or as text (decimal or 0x-hex).
std::string NumberText(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_string()) return value.get<std::string>();
  throw JsonFault(path, "expected a non-negative number or a string");
}

int Integer(const Json& value, const std::string& path) {
  if (!value.is_number_integer()) throw JsonFault(path, "expected a whole number");
  // Checked here, so that a huge number cannot wrap into the allowed range.
  if (value.is_number_unsigned() ? value.get<uint64_t>() > 0xFFFF
                                 : value.get<int64_t>() < -0xFFFF) {
    throw JsonFault(path, "out of range");
  }
  return value.get<int>();
}

std::vector<std::string> Strings(const Json& value, const std::string& path) {
  if (!value.is_array()) throw JsonFault(path, "expected an array of strings");
  std::vector<std::string> strings;
  for (size_t i = 0; i < value.size(); ++i) {
    strings.push_back(String(value[i], fmt::format("{}/{}", path, i)));
  }
  return strings;
}

// A scenario may come from someone else: the files it names must lie in its
// own folder, so that running it cannot read anything else on the machine
// into the store, the trace or the state.
std::string FileBesideScenario(const std::string& name, const std::filesystem::path& base_dir) {
  namespace fs = std::filesystem;
  // A name the system refuses (too long, say) is bad input like any other.
  std::error_code error;
  fs::path folder = fs::weakly_canonical(base_dir.empty() ? fs::path(".") : base_dir, error);
  fs::path file = error ? fs::path() : fs::weakly_canonical(folder / name, error);
  if (error) {
    throw JsonFault("/setup/file", fmt::format("not a usable file name ({})", error.message()));
  }
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (fs::path(name).is_absolute() || end != folder.end()) {
    throw JsonFault("/setup/file", "must name a file in the scenario's folder");
  }
  return file.string();
}

void ReadSetup(const Json& setup, const std::filesystem::path& base_dir, Scenario& scenario) {
  if (setup.is_null()) {
    scenario.no_setup = true;
    return;
  }
  if (setup.is_string() && setup.get<std::string>() == "default") return;
  CheckKeys(setup, "/setup", {"file", "hex"});
  if (setup.size() != 1) throw JsonFault("/setup", "expected one of \"file\" or \"hex\"");
  if (setup.contains("file")) {
    scenario.setup_file = FileBesideScenario(String(setup["file"], "/setup/file"), base_dir);
  } else {
    scenario.setup_hex = String(setup["hex"], "/setup/hex");
  }
}

void ReadAssignments(const Json& set, Scenario& scenario) {
  if (!set.is_object()) throw JsonFault("/set", "expected an object of field names and values");
  for (const auto& [name, value] : set.items()) {
    scenario.assignments.push_back(name + "=" + NumberText(value, "/set/" + name));
  }
}

void ReadBoard(const Json& board, Scenario& scenario) {
  CheckKeys(board, "/board", {"display", "display_class", "bridge", "pm1_sts", "pm1_cnt"});
  if (board.contains("display")) scenario.display = String(board["display"], "/board/display");
  if (board.contains("display_class"))
    scenario.display_class = NumberText(board["display_class"], "/board/display_class");
  if (board.contains("bridge")) scenario.bridge = String(board["bridge"], "/board/bridge");
  if (board.contains("pm1_sts"))
    scenario.pm1_status = NumberText(board["pm1_sts"], "/board/pm1_sts");
  if (board.contains("pm1_cnt"))
    scenario.pm1_control = NumberText(board["pm1_cnt"], "/board/pm1_cnt");
}

void ReadOemInit(const Json& oem, Scenario& scenario) {
  CheckKeys(oem, "/oem_init", {"memory", "switch"});
  if (oem.contains("memory")) scenario.oem_memory = String(oem["memory"], "/oem_init/memory");
  if (oem.contains("switch")) scenario.oem_switch = String(oem["switch"], "/oem_init/switch");
}

}  // namespace

Scenario ScenarioFromJson(const Json& json, const std::filesystem::path& base_dir) {
  CheckKeys(json, "", {"description", "setup",         "variables", "set",           "boot_mode",
                       "boots",       "ac_loss",       "pci_io",    "events",        "sio",
                       "acpi",        "table_bytes",   "oem_init",  "board",         "modules",
                       "faults",      "device_faults", "host",      "setup_changes", "expect"});
  Scenario scenario;
  if (json.contains("description")) String(json["description"], "/description");
  if (json.contains("setup")) ReadSetup(json["setup"], base_dir, scenario);
  if (json.contains("variables")) scenario.variables = StoreFromScenarioJson(json["variables"]);
  if (json.contains("set")) ReadAssignments(json["set"], scenario);
  if (json.contains("boot_mode")) scenario.boot_mode = NumberText(json["boot_mode"], "/boot_mode");
  if (json.contains("boots")) scenario.boots = Integer(json["boots"], "/boots");
  if (json.contains("ac_loss")) {
    if (!json["ac_loss"].is_boolean()) throw JsonFault("/ac_loss", "expected true or false");
    scenario.ac_loss = json["ac_loss"].get<bool>();
  }
  if (json.contains("pci_io")) scenario.pci_io = Integer(json["pci_io"], "/pci_io");
  if (json.contains("events")) scenario.events = Strings(json["events"], "/events");
  if (json.contains("sio")) scenario.sio_registers = Strings(json["sio"], "/sio");
  if (json.contains("acpi")) scenario.acpi_registers = Strings(json["acpi"], "/acpi");
  if (json.contains("table_bytes")) {
    scenario.table_bytes = Strings(json["table_bytes"], "/table_bytes");
  }
  if (json.contains("oem_init")) ReadOemInit(json["oem_init"], scenario);
  if (json.contains("board")) ReadBoard(json["board"], scenario);
  if (json.contains("modules")) {
    scenario.modules = Strings(json["modules"], "/modules");
    // Leaving the key out loads every module; an empty list would load none.
    if (scenario.modules.empty()) {
      throw JsonFault("/modules", "expected at least one module: an empty list loads none");
    }
  }
  if (json.contains("faults")) scenario.faults = Strings(json["faults"], "/faults");
  if (json.contains("host")) scenario.host = String(json["host"], "/host");
  if (json.contains("setup_changes")) {
    scenario.setup_changes = Strings(json["setup_changes"], "/setup_changes");
  }
  if (json.contains("device_faults")) {
    scenario.device_faults = Strings(json["device_faults"], "/device_faults");
  }
  if (json.contains("expect")) scenario.expect = Strings(json["expect"], "/expect");
  if (scenario.no_setup && !scenario.assignments.empty()) {
    throw JsonFault("/set", "the Setup variable is to be absent (\"setup\": null)");
  }
  return scenario;
}

Scenario LoadScenario(const std::filesystem::path& path) {
  std::string text;
  try {
    text = board::files::ReadRegularText(path, kMaxScenarioFileSize);
  } catch (const board::files::FileError& error) {
    throw UsageError(
        fmt::format("cannot read scenario file '{}': {}", path.string(), error.what()));
  }
  try {
    Json json = Json::parse(text);
    return ScenarioFromJson(json, path.parent_path());
  } catch (const Json::parse_error& error) {
    throw UsageError(fmt::format("{}: not JSON: byte {}", path.string(), error.byte));
  } catch (const Json::out_of_range&) {
    // The parser's one other refusal: a number no JSON number type holds.
    throw UsageError(fmt::format("{}: not JSON: a number too large", path.string()));
  } catch (const JsonFault& fault) {
    throw UsageError(fmt::format("{}: {}", path.string(), fault.what()));
  } catch (const board::core::StoreFileError& fault) {
    throw UsageError(fmt::format("{}: {}", path.string(), fault.what()));
  }
}

std::string ScenarioJsonPath(const Scenario& scenario, ScenarioPart part, size_t index) {
  using Part = ScenarioPart;
  switch (part) {
    case Part::kSetupFile:
      return "/setup/file";
    case Part::kSetupHex:
      return "/setup/hex";
    case Part::kAssignment: {
      const std::string& assignment = scenario.assignments.at(index);
      return "/set/" + assignment.substr(0, assignment.find('='));
    }
    case Part::kBootMode:
      return "/boot_mode";
    case Part::kBoots:
      return "/boots";
    case Part::kPciIo:
      return "/pci_io";
    case Part::kEvent:
      return fmt::format("/events/{}", index);
    case Part::kSioRegister:
      return fmt::format("/sio/{}", index);
    case Part::kAcpiRegister:
      return fmt::format("/acpi/{}", index);
    case Part::kTableByte:
      return fmt::format("/table_bytes/{}", index);
    case Part::kOemMemory:
      return "/oem_init/memory";
    case Part::kOemSwitch:
      return "/oem_init/switch";
    case Part::kDisplay:
      return "/board/display";
    case Part::kDisplayClass:
      return "/board/display_class";
    case Part::kBridge:
      return "/board/bridge";
    case Part::kPm1Status:
      return "/board/pm1_sts";
    case Part::kPm1Control:
      return "/board/pm1_cnt";
    case Part::kFault:
      return fmt::format("/faults/{}", index);
    case Part::kDeviceFault:
      return fmt::format("/device_faults/{}", index);
    case Part::kModule:
      return fmt::format("/modules/{}", index);
    case Part::kHost:
      return "/host";
    case Part::kSetupChange:
      return fmt::format("/setup_changes/{}", index);
  }
  return "/";
}

namespace {

// A byte value as the user wrote it, as a number where it is one.
Json ValueJson(const std::string& text) {
  try {
    return board::ParseNumber(text, 0xFFFFFFFF);
  } catch (const std::invalid_argument&) {
    return text;
  }
}

}  // namespace

Json ScenarioToJson(const Scenario& scenario) {
  Json json;
  if (scenario.no_setup) {
    json["setup"] = nullptr;
  } else if (scenario.setup_file) {
    json["setup"] = {{"hex", board::core::ToHex(ReadSetupFile(*scenario.setup_file))}};
  } else if (scenario.setup_hex) {
    json["setup"] = {{"hex", *scenario.setup_hex}};
  }
  if (scenario.variables) json["variables"] = StoreToScenarioJson(*scenario.variables);
  if (!scenario.assignments.empty()) {
    Json& set = json["set"] = Json::object();
    for (const std::string& assignment : scenario.assignments) {
      size_t equals = assignment.find('=');
      set[assignment.substr(0, equals)] =
          ValueJson(equals == std::string::npos ? "" : assignment.substr(equals + 1));
    }
  }
  json["boot_mode"] = ValueJson(scenario.boot_mode);
  json["boots"] = scenario.boots;
  json["ac_loss"] = scenario.ac_loss;
  if (scenario.pci_io) json["pci_io"] = *scenario.pci_io;
  json["events"] = scenario.events;
  json["sio"] = scenario.sio_registers;
  if (!scenario.acpi_registers.empty()) json["acpi"] = scenario.acpi_registers;
  if (!scenario.table_bytes.empty()) json["table_bytes"] = scenario.table_bytes;
  if (scenario.oem_memory) json["oem_init"]["memory"] = *scenario.oem_memory;
  if (scenario.oem_switch) json["oem_init"]["switch"] = *scenario.oem_switch;
  Json& board = json["board"];
  board["display"] = scenario.display;
  board["display_class"] = scenario.display_class;
  board["bridge"] = scenario.bridge;
  if (scenario.pm1_status) board["pm1_sts"] = *scenario.pm1_status;
  if (scenario.pm1_control) board["pm1_cnt"] = *scenario.pm1_control;
  if (!scenario.modules.empty()) json["modules"] = scenario.modules;
  if (!scenario.faults.empty()) json["faults"] = scenario.faults;
  if (!scenario.device_faults.empty()) json["device_faults"] = scenario.device_faults;
  if (scenario.host != "strict") json["host"] = scenario.host;
  if (!scenario.setup_changes.empty()) json["setup_changes"] = scenario.setup_changes;
  if (!scenario.expect.empty()) json["expect"] = scenario.expect;
  return json;
}

}  // namespace boardsim
