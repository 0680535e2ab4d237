#include "boot_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "summary.h"

namespace boardsim {
namespace {

struct BootArguments {
  std::vector<std::string> assignments;
  std::vector<std::string> sio_registers;
  std::string setup_file;
  bool no_setup = false;
  std::string trace_file;
  std::string state_file;
  std::string variables_file;
  std::string image_dir = BOARDSIM_IMAGE_DIR;
  std::string boot_mode = "normal";
  std::string oem_init;
  std::string display = "none";
  std::string display_class = "0x030000";
  std::string bridge = "2.1";
  int boots = 1;
  std::vector<std::string> events;
  int pci_io = -1;
  bool ac_loss = false;
  std::string pm1_status;
  std::string pm1_control;
};

// Bad input ends the run with one line naming the problem and status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(fmt::format("cannot read Setup file '{}'", path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PrepareVariables(const BootArguments& args, board::core::VariableStore& store) {
  const std::u16string name = u"Setup";
  if (args.no_setup) {
    store.Erase(name, board::core::guids::kSetupVariable);
    return;
  }
  bool chosen = !args.setup_file.empty() || !args.assignments.empty();
  if (!chosen && store.Find(name, board::core::guids::kSetupVariable) != nullptr) return;
  std::vector<uint8_t> record =
      args.setup_file.empty() ? board::DefaultSetup() : ReadBytes(args.setup_file);
  for (const std::string& assignment : args.assignments) {
    try {
      board::ApplySetupAssignment(record, assignment);
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("--set {}: {}", assignment, error.what()));
    }
  }
  store.Set(name, board::core::guids::kSetupVariable, {board::kSetupAttributes, record});
}

// "DEV:REG=VALUE", each a byte in decimal or 0x-hex.
void SetSioRegister(board::devices::SuperIo& sio, const std::string& assignment) {
  size_t colon = assignment.find(':');
  size_t equals = assignment.find('=');
  if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
    throw UsageError(fmt::format("--sio {}: not DEV:REG=VALUE", assignment));
  }
  std::string_view text = assignment;
  try {
    auto device = static_cast<uint8_t>(board::ParseNumber(text.substr(0, colon), 0xFF));
    auto index =
        static_cast<uint8_t>(board::ParseNumber(text.substr(colon + 1, equals - colon - 1), 0xFF));
    auto value = static_cast<uint8_t>(board::ParseNumber(text.substr(equals + 1), 0xFF));
    sio.SetRegister(device, index, value);
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("--sio {}: {}", assignment, error.what()));
  }
}

// Output files are opened before the boot, so that a bad path costs no run.
std::unique_ptr<std::ofstream> OpenOutput(const std::string& path, std::string_view what) {
  if (path.empty()) return nullptr;
  auto out = std::make_unique<std::ofstream>(path);
  if (!*out) throw UsageError(fmt::format("cannot write {} file '{}'", what, path));
  return out;
}

// "normal", "s3", or a boot mode number as the PEI foundation reports it.
uint32_t ParseBootMode(const std::string& text) {
  if (text == "normal") return board::core::kBootWithFullConfiguration;
  if (text == "s3") return board::core::kBootOnS3Resume;
  try {
    return static_cast<uint32_t>(board::ParseNumber(text, 0xFFFFFFFF));
  } catch (const std::invalid_argument&) {
    throw UsageError(fmt::format("--boot-mode {}: expected normal, s3 or a number", text));
  }
}

// "memory=HEX,switch=HEX" (either part may be left out): the records' first
// bytes; the rest of each record stays zero.
board::OemRecords ParseOemInit(const std::string& text) {
  board::OemRecords records;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view part = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    size_t equals = part.find('=');
    std::string_view name = part.substr(0, equals);
    std::vector<uint8_t>* record = name == "memory"   ? &records.memory_target
                                   : name == "switch" ? &records.switch_target
                                                      : nullptr;
    if (record == nullptr || equals == std::string_view::npos) {
      throw UsageError(fmt::format("--oem-init: '{}' is not memory=HEX or switch=HEX", part));
    }
    std::vector<uint8_t> bytes;
    try {
      bytes = board::core::FromHex(std::string(part.substr(equals + 1)));
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("--oem-init {}: {}", name, error.what()));
    }
    if (bytes.size() > record->size()) {
      throw UsageError(fmt::format("--oem-init {}: {} bytes, the record holds {}", name,
                                   bytes.size(), record->size()));
    }
    std::copy(bytes.begin(), bytes.end(), record->begin());
  }
  return records;
}

uint16_t Parse16(const std::string& text, std::string_view option) {
  try {
    return static_cast<uint16_t>(board::ParseNumber(text, 0xFFFF));
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("{}: {}", option, error.what()));
  }
}

std::vector<board::Smi> ParseEvents(const std::vector<std::string>& names) {
  std::vector<board::Smi> events;
  for (const std::string& name : names) {
    bool known = false;
    for (board::Smi smi :
         {board::Smi::kS3, board::Smi::kS4, board::Smi::kS5, board::Smi::kPowerButton}) {
      if (name != board::SmiName(smi)) continue;
      events.push_back(smi);
      known = true;
    }
    if (!known) {
      throw UsageError(fmt::format("--event {}: expected s3, s4, s5 or power-button", name));
    }
  }
  return events;
}

board::PciLayout ParsePciLayout(const BootArguments& args) {
  board::PciLayout layout;
  const std::vector<std::string> places = {"none", "bus1", "bus2", "bus3"};
  auto place = std::find(places.begin(), places.end(), args.display);
  if (place == places.end()) {
    throw UsageError(fmt::format("--display {}: expected none, bus1, bus2 or bus3", args.display));
  }
  layout.endpoint_bus = static_cast<int>(place - places.begin());
  if (args.bridge != "2.1" && args.bridge != "4.0") {
    throw UsageError(fmt::format("--bridge {}: expected 2.1 or 4.0", args.bridge));
  }
  layout.first_bridge = args.bridge == "2.1" ? board::PciLayout::FirstBridge::kAt2_1
                                             : board::PciLayout::FirstBridge::kAt4_0;
  try {
    layout.endpoint_class = static_cast<uint32_t>(board::ParseNumber(args.display_class, 0xFFFFFF));
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("--display-class: {}", error.what()));
  }
  return layout;
}

int RunBoot(const BootArguments& args) {
  board::BoardOptions options;
  options.image_dir = args.image_dir;
  options.boot_mode = ParseBootMode(args.boot_mode);
  if (!args.oem_init.empty()) options.oem_records = ParseOemInit(args.oem_init);
  options.pci_layout = ParsePciLayout(args);
  options.os_events = ParseEvents(args.events);
  if (args.pci_io >= 0) options.pci_io_installs = args.pci_io;
  options.ac_loss = args.ac_loss;
  if (!std::filesystem::is_directory(options.image_dir)) {
    throw UsageError(fmt::format("no image directory '{}'", args.image_dir));
  }
  board::Board board(options);
  if (!args.variables_file.empty() && std::filesystem::exists(args.variables_file)) {
    board.variables() = board::core::VariableStore::Load(args.variables_file);
  }
  PrepareVariables(args, board.variables());
  for (const std::string& assignment : args.sio_registers) {
    SetSioRegister(board.super_io(), assignment);
  }
  if (!args.pm1_status.empty()) board.pm1().SetStatus(Parse16(args.pm1_status, "--pm1-sts"));
  if (!args.pm1_control.empty()) board.pm1().SetControl(Parse16(args.pm1_control, "--pm1-cnt"));
  auto trace_out = OpenOutput(args.trace_file, "trace");
  auto state_out = OpenOutput(args.state_file, "state");
  // Each boot starts from what the previous one left in the hardware and in
  // the variable store, whether it completed or reset.
  for (int boot = 0; boot < args.boots; ++boot) board.Boot();
  PrintSummary(std::cout, board);
  if (trace_out) board.trace().WriteJsonLines(*trace_out);
  if (state_out) *state_out << board.State().dump(2) << '\n';
  if (!args.variables_file.empty()) board.variables().Save(args.variables_file);
  return 0;
}

std::string SetupFieldList() {
  std::string text = "Setup fields (offset, readers):\n";
  for (const board::SetupField& field : board::SetupFields()) {
    text += fmt::format("  {:<24} {:>3}  {}\n", field.name, field.offset, field.readers);
  }
  return text;
}

}  // namespace

void AddBootCommand(CLI::App& app) {
  auto args = std::make_shared<BootArguments>();
  CLI::App* boot =
      app.add_subcommand("boot", "Boot the board once and summarise what each module did");
  boot->add_option("--set", args->assignments,
                   "Change one byte of the Setup record by field name or byte offset; the value "
                   "is decimal or 0x-hex, 0 to 255; repeatable")
      ->type_name("NAME=VALUE|OFFSET=VALUE");
  boot->add_option("--sio", args->sio_registers,
                   "Set a Super I/O register before the boot: logical device, register and value, "
                   "each decimal or 0x-hex, 0 to 255; repeatable")
      ->type_name("DEV:REG=VALUE");
  boot->add_option("--setup", args->setup_file,
                   "Take the Setup variable's raw bytes from FILE (any size, stored as given)")
      ->type_name("FILE");
  boot->add_flag("--no-setup", args->no_setup, "Boot without the Setup variable");
  boot->add_option("--trace", args->trace_file, "Write the access trace as JSON Lines to FILE")
      ->type_name("FILE");
  boot->add_option("--state-out", args->state_file, "Write the board's state as JSON to FILE")
      ->type_name("FILE");
  boot->add_option("--variables", args->variables_file,
                   "Keep the non-volatile variable store in FILE (read if present, written after)")
      ->type_name("FILE");
  boot->add_option("--boot-mode", args->boot_mode,
                   "Boot mode that PEI reports: normal, s3 (resume: no DXE phase) or a number")
      ->type_name("MODE")
      ->capture_default_str();
  boot->add_option("--oem-init", args->oem_init,
                   "First bytes of the OEM hook caller's records (memory target of 64 bytes, "
                   "switch target of 48), as hex")
      ->type_name("memory=HEX,switch=HEX");
  boot->add_option("--display", args->display,
                   "Where the display controller sits below the first-level bridge: none, "
                   "bus1, bus2 or bus3 (bridges at device 0 of the buses above it)")
      ->type_name("PLACE")
      ->capture_default_str();
  boot->add_option("--display-class", args->display_class,
                   "Class code of that function (base class 3 is a display controller)")
      ->type_name("HEX")
      ->capture_default_str();
  boot->add_option("--bridge", args->bridge,
                   "Where the first-level bridge sits on bus 0: 2.1, or only 4.0")
      ->type_name("DEV.FN")
      ->capture_default_str();
  boot->add_option("--boots", args->boots,
                   "Boot this many times in a row; a reset or power-off ends a boot and the "
                   "next one starts")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  boot->add_option("--event", args->events,
                   "Raise an SMI in the operating system's phase: s3, s4, s5 (entry into that "
                   "sleep state) or power-button; repeatable, in order")
      ->type_name("EVENT");
  boot->add_option("--pci-io", args->pci_io,
                   "PCI I/O installations after the drivers' entries (default: one per PCI "
                   "function of the board)")
      ->check(CLI::Range(0, 256))
      ->type_name("N");
  boot->add_option("--pm1-sts", args->pm1_status, "Initial ACPI PM1 status (port 0x800)")
      ->type_name("HEX");
  boot->add_option("--pm1-cnt", args->pm1_control, "Initial ACPI PM1 control (port 0x804)")
      ->type_name("HEX");
  boot->add_flag("--ac-loss", args->ac_loss,
                 "Every boot after the first starts from a full loss of power: the Super I/O "
                 "chip's registers back at their power-on values (the variable store is kept)");
  boot->add_option("--images", args->image_dir, "Directory of the firmware images")
      ->type_name("DIR")
      ->capture_default_str();
  boot->footer(SetupFieldList());
  boot->callback([args]() {
    try {
      if (args->no_setup && (!args->setup_file.empty() || !args->assignments.empty())) {
        throw UsageError("--no-setup cannot be combined with --setup or --set");
      }
      std::exit(RunBoot(*args));
    } catch (const UsageError& error) {
      std::cerr << "boardsim: " << error.what() << '\n';
      std::exit(2);
    } catch (const std::exception& error) {
      std::cerr << "boardsim: the run failed: " << error.what() << '\n';
      std::exit(1);
    }
  });
}

}  // namespace boardsim
