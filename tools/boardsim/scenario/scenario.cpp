#include "tools/boardsim/scenario/scenario.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "host/board/injected_fault_text.h"
#include "host/board/setup_record.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/setup_file.h"

namespace boardsim {
namespace {

// Parsers throw std::invalid_argument; Resolve adds where the value sits.
uint32_t ParseBootMode(const std::string& text) {
  if (text == "normal") return board::core::kBootWithFullConfiguration;
  if (text == "s3") return board::core::kBootOnS3Resume;
  try {
    return static_cast<uint32_t>(board::ParseNumber(text, 0xFFFFFFFF));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("expected normal, s3 or a number");
  }
}

uint8_t ParseByte(std::string_view text) {
  return static_cast<uint8_t>(board::ParseNumber(text, 0xFF));
}

// "DEV:REG=VALUE", each a byte in decimal or 0x-hex.
SioRegister ParseSioRegister(std::string_view text) {
  size_t colon = text.find(':');
  size_t equals = text.find('=');
  if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
    throw std::invalid_argument("not DEV:REG=VALUE");
  }
  return {ParseByte(text.substr(0, colon)), ParseByte(text.substr(colon + 1, equals - colon - 1)),
          ParseByte(text.substr(equals + 1))};
}

// "OFFSET=VALUE": the offset within the ACPI MMIO block, the value a byte.
AcpiRegister ParseAcpiRegister(std::string_view text) {
  using board::devices::AcpiMmio;
  size_t equals = text.find('=');
  if (equals == std::string::npos) throw std::invalid_argument("not OFFSET=VALUE");
  uint64_t offset = board::ParseNumber(text.substr(0, equals), UINT64_MAX);
  if (offset >= AcpiMmio::kSize) {
    throw std::invalid_argument(
        fmt::format("offset {:#x} lies outside the ACPI block ({:#x} bytes "
                    "from {:#x}; PM register N at 0x300 + N)",
                    offset, AcpiMmio::kSize, AcpiMmio::kBase));
  }
  return {static_cast<uint16_t>(offset), ParseByte(text.substr(equals + 1))};
}

// "SIG:OFFSET=VALUE": a working copy by its key ("$CPM", or "$A17/1" for a
// twin), a byte offset within it (its header included), the value a byte.
board::TableByte ParseTableByte(std::string_view text) {
  size_t equals = text.find('=');
  size_t colon = text.substr(0, equals).rfind(':');
  if (equals == std::string::npos || colon == std::string::npos) {
    throw std::invalid_argument("not SIG:OFFSET=VALUE");
  }
  std::string_view key = text.substr(0, colon);
  constexpr size_t kSignatureSize = 4;
  bool twin = key.size() > kSignatureSize + 1 && key[kSignatureSize] == '/';
  if (key.size() != kSignatureSize && !twin) {
    throw std::invalid_argument("expected a table's four-character signature, or SIG/VARIANT");
  }
  std::string copy(key.substr(0, kSignatureSize));
  if (twin) {
    // The variant mask in hex, as the working copies' keys write it.
    uint64_t variant =
        board::ParseNumber(fmt::format("0x{}", key.substr(kSignatureSize + 1)), 0xFFFFFFFF);
    copy = fmt::format("{}/{:x}", copy, variant);
  }
  uint64_t offset =
      board::ParseNumber(text.substr(colon + 1, equals - colon - 1), board::kLargestBoardTable - 1);
  return {copy, static_cast<uint32_t>(offset), ParseByte(text.substr(equals + 1))};
}

// The first bytes of a record; the rest keeps its zeros.
void FillRecordStart(std::vector<uint8_t>& record, const std::optional<std::string>& hex) {
  if (!hex) return;
  if (hex->empty()) throw std::invalid_argument("expected hex bytes");
  std::vector<uint8_t> bytes = board::core::FromHex(*hex);
  if (bytes.size() > record.size()) {
    throw std::invalid_argument(
        fmt::format("{} bytes, the record holds {}", bytes.size(), record.size()));
  }
  std::copy(bytes.begin(), bytes.end(), record.begin());
}

board::Smi ParseEvent(const std::string& name) {
  for (board::Smi smi :
       {board::Smi::kS3, board::Smi::kS4, board::Smi::kS5, board::Smi::kPowerButton}) {
    if (name == board::SmiName(smi)) return smi;
  }
  throw std::invalid_argument("expected s3, s4, s5 or power-button");
}

int ParseDisplay(const std::string& place) {
  const std::vector<std::string> places = {"none", "bus1", "bus2", "bus3"};
  auto found = std::find(places.begin(), places.end(), place);
  if (found == places.end()) throw std::invalid_argument("expected none, bus1, bus2 or bus3");
  return static_cast<int>(found - places.begin());
}

board::PciLayout::FirstBridge ParseBridge(const std::string& place) {
  if (place == "2.1") return board::PciLayout::FirstBridge::kAt2_1;
  if (place == "4.0") return board::PciLayout::FirstBridge::kAt4_0;
  throw std::invalid_argument("expected 2.1 or 4.0");
}

std::optional<uint16_t> ParseOptional16(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return static_cast<uint16_t>(board::ParseNumber(*text, 0xFFFF));
}

// Runs one parse, naming the place and the value given when it fails.
template <typename Parse>
auto Checked(const PartLabel& label, ScenarioPart part, size_t index, Parse parse) {
  try {
    return parse();
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("{}: {}", label(part, index), error.what()));
  }
}

std::optional<std::vector<uint8_t>> ResolveSetup(const Scenario& scenario, const PartLabel& label,
                                                 bool& keep_stored) {
  keep_stored = false;
  if (scenario.no_setup) {
    auto refuse = [] { throw std::invalid_argument("cannot be combined with --no-setup"); };
    if (scenario.setup_file) Checked(label, ScenarioPart::kSetupFile, 0, refuse);
    if (scenario.setup_hex) Checked(label, ScenarioPart::kSetupHex, 0, refuse);
    if (!scenario.assignments.empty()) Checked(label, ScenarioPart::kAssignment, 0, refuse);
    return std::nullopt;
  }
  std::vector<uint8_t> record = board::DefaultSetup();
  if (scenario.setup_file) {
    record = Checked(label, ScenarioPart::kSetupFile, 0, [&] {
      try {
        return ReadSetupFile(*scenario.setup_file);
      } catch (const UsageError& error) {
        throw std::invalid_argument(error.what());
      }
    });
  } else if (scenario.setup_hex) {
    record = Checked(label, ScenarioPart::kSetupHex, 0,
                     [&] { return board::core::FromHex(*scenario.setup_hex); });
  } else if (scenario.assignments.empty()) {
    keep_stored = true;
  }
  for (size_t i = 0; i < scenario.assignments.size(); ++i) {
    Checked(label, ScenarioPart::kAssignment, i,
            [&] { board::ApplySetupAssignment(record, scenario.assignments[i]); });
  }
  return record;
}

const std::string& ParseModule(const std::string& name) {
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    const auto found = std::find(order->begin(), order->end(), name);
    if (found != order->end()) return *found;
  }
  throw std::invalid_argument(fmt::format("expected a module: {}, {}",
                                          fmt::join(board::PeiDispatchOrder(), ", "),
                                          fmt::join(board::DxeDispatchOrder(), ", ")));
}

board::core::HostProfile ParseHostProfile(const std::string& name) {
  if (auto profile = board::core::FindHostProfile(name)) return *profile;
  std::vector<std::string_view> names;
  for (const board::core::HostProfile& profile : board::core::HostProfiles()) {
    names.push_back(profile.name);
  }
  throw std::invalid_argument(fmt::format("expected a host profile: {}", fmt::join(names, ", ")));
}

void ResolveBoard(const Scenario& scenario, const PartLabel& label, board::BoardOptions& options) {
  using Part = ScenarioPart;
  options.boot_mode =
      Checked(label, Part::kBootMode, 0, [&] { return ParseBootMode(scenario.boot_mode); });
  Checked(label, Part::kOemMemory, 0,
          [&] { FillRecordStart(options.oem_records.memory_target, scenario.oem_memory); });
  Checked(label, Part::kOemSwitch, 0,
          [&] { FillRecordStart(options.oem_records.switch_target, scenario.oem_switch); });
  options.pci_layout.endpoint_bus =
      Checked(label, Part::kDisplay, 0, [&] { return ParseDisplay(scenario.display); });
  options.pci_layout.endpoint_class = Checked(label, Part::kDisplayClass, 0, [&] {
    return static_cast<uint32_t>(board::ParseNumber(scenario.display_class, 0xFFFFFF));
  });
  options.pci_layout.first_bridge =
      Checked(label, Part::kBridge, 0, [&] { return ParseBridge(scenario.bridge); });
  for (size_t i = 0; i < scenario.events.size(); ++i) {
    options.os_events.push_back(Checked(label, Part::kEvent, i, [&] {
      if (i == kMaxEvents) {
        throw std::invalid_argument(fmt::format("more than {} events", kMaxEvents));
      }
      return ParseEvent(scenario.events[i]);
    }));
  }
  if (scenario.pci_io) {
    options.pci_io_installs = Checked(label, Part::kPciIo, 0, [&] {
      if (*scenario.pci_io < 0 || *scenario.pci_io > 256)
        throw std::invalid_argument("expected 0 to 256");
      return *scenario.pci_io;
    });
  }
  options.ac_loss = scenario.ac_loss;
  for (size_t i = 0; i < scenario.modules.size(); ++i) {
    options.modules.push_back(
        Checked(label, Part::kModule, i, [&] { return ParseModule(scenario.modules[i]); }));
  }
  options.host = Checked(label, Part::kHost, 0, [&] { return ParseHostProfile(scenario.host); });
  for (size_t i = 0; i < scenario.setup_changes.size(); ++i) {
    options.setup_changes.push_back(Checked(label, Part::kSetupChange, i, [&] {
      return board::ParseSetupChange(scenario.setup_changes[i]);
    }));
  }
  for (size_t i = 0; i < scenario.faults.size(); ++i) {
    options.image_faults.push_back(Checked(
        label, Part::kFault, i, [&] { return board::ParseInjectedFault(scenario.faults[i]); }));
  }
}

}  // namespace

ResolvedScenario Resolve(const Scenario& scenario, const PartLabel& label) {
  using Part = ScenarioPart;
  ResolvedScenario resolved;
  ResolveBoard(scenario, label, resolved.options);
  // One run, however many boards it makes (a sweep's, one per value), reads
  // and checks its images once.
  resolved.options.image_shelf = std::make_shared<board::ImageShelf>();
  resolved.setup = ResolveSetup(scenario, label, resolved.keep_stored_setup);
  for (size_t i = 0; i < scenario.sio_registers.size(); ++i) {
    resolved.sio_registers.push_back(Checked(
        label, Part::kSioRegister, i, [&] { return ParseSioRegister(scenario.sio_registers[i]); }));
  }
  for (size_t i = 0; i < scenario.acpi_registers.size(); ++i) {
    resolved.acpi_registers.push_back(Checked(label, Part::kAcpiRegister, i, [&] {
      return ParseAcpiRegister(scenario.acpi_registers[i]);
    }));
  }
  for (size_t i = 0; i < scenario.table_bytes.size(); ++i) {
    resolved.options.table_bytes.push_back(Checked(
        label, Part::kTableByte, i, [&] { return ParseTableByte(scenario.table_bytes[i]); }));
  }
  resolved.pm1_status =
      Checked(label, Part::kPm1Status, 0, [&] { return ParseOptional16(scenario.pm1_status); });
  resolved.pm1_control =
      Checked(label, Part::kPm1Control, 0, [&] { return ParseOptional16(scenario.pm1_control); });
  for (size_t i = 0; i < scenario.device_faults.size(); ++i) {
    resolved.device_faults.push_back(Checked(
        label, Part::kDeviceFault, i, [&] { return ParseDeviceFault(scenario.device_faults[i]); }));
  }
  resolved.boots = Checked(label, Part::kBoots, 0, [&] {
    if (scenario.boots < 1 || scenario.boots > 100)
      throw std::invalid_argument("expected 1 to 100");
    return scenario.boots;
  });
  return resolved;
}

void PrepareBoard(const ResolvedScenario& resolved, board::Board& board) {
  const std::u16string name = u"Setup";
  auto& store = board.variables();
  bool stored = store.Find(name, board::core::guids::kSetupVariable) != nullptr;
  if (!resolved.setup) {
    store.Erase(name, board::core::guids::kSetupVariable);
  } else if (!resolved.keep_stored_setup || !stored) {
    store.Set(name, board::core::guids::kSetupVariable, {board::kSetupAttributes, *resolved.setup});
  }
  for (const SioRegister& sio : resolved.sio_registers) {
    board.super_io().SetRegister(sio.device, sio.index, sio.value);
  }
  for (const AcpiRegister& acpi : resolved.acpi_registers) {
    board.acpi_mmio().SetByte(acpi.offset, acpi.value);
  }
  if (resolved.pm1_status) board.pm1().SetStatus(*resolved.pm1_status);
  if (resolved.pm1_control) board.pm1().SetControl(*resolved.pm1_control);
  for (const DeviceFault& fault : resolved.device_faults) ApplyDeviceFault(fault, board);
}

std::optional<board::ModuleFault> RunBoots(const ResolvedScenario& resolved, board::Board& board,
                                           const std::function<void()>& after_boot) {
  try {
    for (int boot = 0; boot < resolved.boots; ++boot) {
      board.Boot();
      if (after_boot) after_boot();
    }
  } catch (const board::ModuleFault& fault) {
    if (after_boot) after_boot();
    return fault;
  }
  return std::nullopt;
}

}  // namespace boardsim
