#include "tools/boardsim/scenario/scenario_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "host/board/setup_record.h"
#include "tools/boardsim/cli/comma_list.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/setup_file.h"

namespace boardsim {
namespace {

void AddBoardOptions(CLI::App& command, ScenarioOptions& options) {
  Scenario& scenario = options.scenario;
  command
      .add_option("--sio", scenario.sio_registers,
                  "Set a Super I/O register before the boot: logical device, register and value, "
                  "each decimal or 0x-hex, 0 to 255; repeatable")
      ->type_name("DEV:REG=VALUE");
  command
      .add_option("--acpi-reg", scenario.acpi_registers,
                  "Set a byte register of the ACPI MMIO block at 0xFED80000 before the boot: its "
                  "offset from the block's base (PM register N at 0x300 + N) and value, each "
                  "decimal or 0x-hex; repeatable")
      ->type_name("OFFSET=VALUE");
  command
      .add_option("--table-byte", scenario.table_bytes,
                  "Set a byte of a platform-table working copy as the service takes it, before "
                  "BoardTablePei patches it, in every boot: the table by signature ($A17/1 and "
                  "$A17/2 for twins), the byte by its offset from the table's start, and its "
                  "value, each decimal or 0x-hex; a byte beyond the table is left out; "
                  "repeatable")
      ->type_name("SIG:OFFSET=VALUE");
  command
      .add_option("--module", scenario.modules,
                  "Load only this module (repeatable); by default every module whose image is "
                  "there")
      ->type_name("NAME");
  command
      .add_option("--host", scenario.host,
                  "What the firmware core does where UEFI and PI leave the "
                  "choice to it: strict (the default: outputs of failed calls poisoned, "
                  "notifications in reverse order), classic (outputs untouched, one interface "
                  "for every installation of a protocol) or modern (attributes returned with "
                  "EFI_BUFFER_TOO_SMALL, null interfaces for failed lookups)")
      ->type_name("PROFILE");
  command
      .add_option("--setup-change", scenario.setup_changes,
                  "Let another component change Setup before the Nth time (from 1, counted "
                  "through the run) the board reaches a point: table-service, oem-hook, "
                  "end-of-pei, pci-io, dxe-signal or smi. CHANGE is NAME=VALUE or "
                  "OFFSET=VALUE (one byte), delete, size=N or attributes=N; repeatable")
      ->type_name("POINT[#N]:CHANGE");
  command
      .add_option("--display", scenario.display,
                  "Where the display controller sits below the first-level bridge: none, "
                  "bus1, bus2 or bus3 (bridges at device 0 of the buses above it)")
      ->type_name("PLACE")
      ->capture_default_str();
  command
      .add_option("--display-class", scenario.display_class,
                  "Class code of that function (base class 3 is a display controller)")
      ->type_name("HEX")
      ->capture_default_str();
  command
      .add_option("--bridge", scenario.bridge,
                  "Where the first-level bridge sits on bus 0: 2.1, or only 4.0")
      ->type_name("DEV.FN")
      ->capture_default_str();
  // Through a function, so that an empty value counts as given (and is
  // refused) rather than as the option left out.
  command
      .add_option_function<std::string>(
          "--pm1-sts", [&scenario](const std::string& value) { scenario.pm1_status = value; },
          "Initial ACPI PM1 status (port 0x800)")
      ->type_name("HEX");
  command
      .add_option_function<std::string>(
          "--pm1-cnt", [&scenario](const std::string& value) { scenario.pm1_control = value; },
          "Initial ACPI PM1 control (port 0x804)")
      ->type_name("HEX");
  command
      .add_option_function<std::string>(
          "--oem-init", [&options](const std::string& value) { options.oem_init = value; },
          "First bytes of the OEM hook caller's records (memory target of 64 bytes, "
          "switch target of 48), as hex")
      ->type_name("memory=HEX,switch=HEX");
}

void AddBootSequenceOptions(CLI::App& command, Scenario& scenario) {
  command
      .add_option("--boot-mode", scenario.boot_mode,
                  "Boot mode that PEI reports: normal, s3 (resume: no DXE phase) or a number")
      ->type_name("MODE")
      ->capture_default_str();
  command
      .add_option("--boots", scenario.boots,
                  "Boot this many times in a row, 1 to 100; a reset or power-off ends a boot and "
                  "the next one starts")
      ->type_name("N")
      // The range is in the text: CLI11 would add its own wording to N.
      ->check(CLI::Range(1, 100).description(""))
      ->capture_default_str();
  command
      .add_option("--event", scenario.events,
                  fmt::format("Raise an SMI in the operating system's phase: s3, s4, s5 (entry "
                              "into that sleep state) or power-button; repeatable, in order, up "
                              "to {} times",
                              kMaxEvents))
      ->type_name("EVENT");
  command
      .add_option("--pci-io", scenario.pci_io,
                  "PCI I/O installations after the drivers' entries (default: one per PCI "
                  "function of the board), 0 to 256")
      ->check(CLI::Range(0, 256).description(""))
      ->type_name("N");
  command.add_flag("--ac-loss", scenario.ac_loss,
                   "Every boot after the first starts from a full loss of power: the Super I/O "
                   "chip's registers back at their power-on values (the variable store is kept)");
}

void AddFaultOptions(CLI::App& command, Scenario& scenario) {
  command
      .add_option("--fail", scenario.faults,
                  "Make the N-th call (default 1, counted across every boot of the run) of "
                  "SERVICE by the module IMAGE fail with STATUS (a name or number, default "
                  "EFI_DEVICE_ERROR); a service that answers with a pointer answers null; "
                  "repeatable")
      ->type_name("IMAGE:SERVICE[#N][=STATUS]");
  command
      .add_option("--device-fault", scenario.device_faults,
                  "Make a device misbehave for the whole run: pci-all-ones=BUS:DEV.FN, "
                  "sio-ignores-key or pm1-sts-stuck=BITS (below); repeatable")
      ->type_name("FAULT");
}

}  // namespace

void AddSetupOptions(CLI::App& command, Scenario& scenario) {
  command
      .add_option("--set", scenario.assignments,
                  "Change one byte of the Setup record by field name or byte offset; the value "
                  "is decimal or 0x-hex, 0 to 255; repeatable")
      ->type_name("NAME=VALUE|OFFSET=VALUE");
  command
      .add_option("--setup", scenario.setup_file,
                  fmt::format("Take the Setup variable's raw bytes from FILE (up to {} KiB, stored "
                              "as given)",
                              kMaxSetupFileSize >> 10))
      ->type_name("FILE");
  command.add_flag("--no-setup", scenario.no_setup, "Boot without the Setup variable");
}

void AddScenarioOptions(CLI::App& command, ScenarioOptions& options) {
  AddSetupOptions(command, options.scenario);
  AddBoardOptions(command, options);
  AddBootSequenceOptions(command, options.scenario);
  AddFaultOptions(command, options.scenario);
}

// "memory=HEX,switch=HEX": each part given at most once, none empty.
Scenario ScenarioOptions::Take() const {
  Scenario taken = scenario;
  if (!oem_init) return taken;
  for (std::string_view part : SplitCommas(*oem_init)) {
    size_t equals = part.find('=');
    std::string_view name = part.substr(0, equals);
    std::optional<std::string>* record = name == "memory"   ? &taken.oem_memory
                                         : name == "switch" ? &taken.oem_switch
                                                            : nullptr;
    if (record == nullptr || equals == std::string_view::npos) {
      throw UsageError(fmt::format("--oem-init: '{}' is not memory=HEX or switch=HEX", part));
    }
    if (*record) throw UsageError(fmt::format("--oem-init: {} is given twice", name));
    *record = part.substr(equals + 1);
  }
  return taken;
}

std::string OptionLabel(const Scenario& scenario, ScenarioPart part, size_t index) {
  using Part = ScenarioPart;
  switch (part) {
    case Part::kSetupFile:
      return fmt::format("--setup {}", scenario.setup_file.value_or(""));
    case Part::kSetupHex:
      return "Setup hex";
    case Part::kAssignment:
      return fmt::format("--set {}", scenario.assignments.at(index));
    case Part::kBootMode:
      return fmt::format("--boot-mode {}", scenario.boot_mode);
    case Part::kBoots:
      return "--boots";
    case Part::kPciIo:
      return "--pci-io";
    case Part::kEvent:
      return fmt::format("--event {}", scenario.events.at(index));
    case Part::kSioRegister:
      return fmt::format("--sio {}", scenario.sio_registers.at(index));
    case Part::kAcpiRegister:
      return fmt::format("--acpi-reg {}", scenario.acpi_registers.at(index));
    case Part::kTableByte:
      return fmt::format("--table-byte {}", scenario.table_bytes.at(index));
    case Part::kOemMemory:
      return "--oem-init memory";
    case Part::kOemSwitch:
      return "--oem-init switch";
    case Part::kDisplay:
      return fmt::format("--display {}", scenario.display);
    case Part::kDisplayClass:
      return "--display-class";
    case Part::kBridge:
      return fmt::format("--bridge {}", scenario.bridge);
    case Part::kPm1Status:
      return "--pm1-sts";
    case Part::kPm1Control:
      return "--pm1-cnt";
    case Part::kFault:
      return fmt::format("--fail {}", scenario.faults.at(index));
    case Part::kDeviceFault:
      return fmt::format("--device-fault {}", scenario.device_faults.at(index));
    case Part::kModule:
      return fmt::format("--module {}", scenario.modules.at(index));
    case Part::kHost:
      return fmt::format("--host {}", scenario.host);
    case Part::kSetupChange:
      return fmt::format("--setup-change {}", scenario.setup_changes.at(index));
  }
  return "?";
}

std::string SetupFieldList() {
  std::string text = "Setup fields (offset, readers):\n";
  for (const board::SetupField& field : board::SetupFields()) {
    text += fmt::format("  {:<24} {:>3}  {}\n", field.name, field.offset, field.readers);
  }
  return text;
}

}  // namespace boardsim
