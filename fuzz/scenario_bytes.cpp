#include "fuzz/scenario_bytes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "host/board/board.h"
#include "host/board/oem_hook_caller.h"
#include "host/board/setup_changes.h"
#include "host/board/setup_record.h"
#include "host/core/status_names.h"
#include "host/devices/acpi_pm.h"

namespace boardsim::fuzz {
namespace {

// The first byte's bits.
constexpr uint8_t kSetupKind = 0x03;  // 0 default with changes, 1 none, 2 raw
constexpr uint8_t kAcLoss = 0x04;
constexpr uint8_t kBootsShift = 3;  // two bits: boots - 1, 3 reads as 1
constexpr uint8_t kPm1Status = 0x20;
constexpr uint8_t kPm1Control = 0x40;
constexpr uint8_t kBridgeAt4_0 = 0x80;

constexpr size_t kMaxSioRegisters = 8;
constexpr size_t kMaxAcpiRegisters = 8;
constexpr size_t kMaxEvents = 8;
constexpr size_t kMaxFaults = 2;
constexpr size_t kMaxSetupChanges = 16;
// Changes another component makes to "Setup" during the run.
constexpr size_t kMaxChangesUnderTheModules = 4;
constexpr size_t kChangeOccurrences = 4;
constexpr size_t kLongestChangedRecord = 512;
constexpr uint8_t kNormalMode = 0x00;  // BOOT_WITH_FULL_CONFIGURATION
constexpr uint8_t kS3Mode = 0x11;      // BOOT_ON_S3_RESUME
// Stored as its difference from the default class, so that zeros read as
// the default board.
constexpr uint32_t kDefaultDisplayClass = 0x030000;

// The position is the bus number, which EncodeScenario writes directly from endpoint_bus, with 0
// for no display.
const char* const kDisplays[] = {"none", "bus1", "bus2", "bus3"};
// EncodeScenario writes an event as its enum value, so this order has to agree with that enum's.
const char* const kEvents[] = {"s3", "s4", "s5", "power-button"};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Past the end this gives 0 and does not advance, so an exhausted input leaves the remaining
  // counts at zero and the lists empty.
  uint8_t U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U24() { return U16() | uint32_t{U8()} << 16; }
  // With a limit of 8, bytes 0 to 8 stand for themselves and 9 wraps to 0.
  size_t Count(size_t most) { return U8() % (most + 1); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

std::string BootModeText(uint8_t mode) {
  if (mode == kNormalMode) return "normal";
  if (mode == kS3Mode) return "s3";
  return fmt::format("{:#x}", mode);
}

// For a service called 3 times, call bytes 0 to 3 give calls 1 to 4, and 4 gives call 1 again. A
// service that answers with a pointer takes no status in its text, so the status byte is ignored.
std::string FaultText(const FaultChoice& choice, uint8_t call, uint8_t status) {
  // One call past the clean run's last is worth trying too: an earlier
  // fault can make a module call again.
  int n = 1 + call % (choice.calls + 1);
  if (choice.pointer) return fmt::format("{}:{}#{}", choice.image, choice.service, n);
  const auto& statuses = FaultStatuses();
  return fmt::format("{}:{}#{}={}", choice.image, choice.service, n,
                     statuses[status % statuses.size()]);
}

void DecodeSetup(Reader& in, uint8_t kind, Scenario& scenario) {
  if (kind == 1) {
    scenario.no_setup = true;
  } else if (kind == 2) {
    std::vector<uint8_t> record(in.U16() % (kMaxSetupBytes + 1));
    for (uint8_t& byte : record) byte = in.U8();
    scenario.setup_hex = board::core::ToHex(record);
  } else {
    // Kinds 0 and 3 both come here. The modulo keeps each offset inside the default record.
    static const size_t record_size = board::DefaultSetup().size();
    size_t changes = in.Count(kMaxSetupChanges);
    for (size_t i = 0; i < changes; ++i) {
      uint16_t offset = static_cast<uint16_t>(in.U16() % record_size);
      scenario.assignments.push_back(fmt::format("{}={}", offset, in.U8()));
    }
  }
}

// After the "Setup" record, so that the forms read before they were added
// read the same: the ACPI block's registers, then the first bytes of the OEM
// hook caller's two records.
void DecodeTail(Reader& in, Scenario& scenario) {
  for (size_t i = in.Count(kMaxAcpiRegisters); i > 0; --i) {
    const uint16_t offset = in.U16() % board::devices::AcpiMmio::kSize;
    scenario.acpi_registers.push_back(fmt::format("{:#x}={:#x}", offset, in.U8()));
  }
  auto record_start = [&in](size_t size) -> std::optional<std::string> {
    std::vector<uint8_t> bytes(in.Count(size));
    for (uint8_t& byte : bytes) byte = in.U8();
    if (bytes.empty()) return std::nullopt;
    return board::core::ToHex(bytes);
  };
  scenario.oem_memory = record_start(board::kOemMemoryTargetSize);
  scenario.oem_switch = record_start(board::kOemSwitchTargetSize);
  for (size_t i = in.Count(kMaxChangesUnderTheModules); i > 0; --i) {
    const auto point = static_cast<board::SetupChangePoint>(in.U8() % board::kSetupChangePoints);
    std::string at =
        fmt::format("{}#{}", board::SetupChangePointName(point), 1 + in.U8() % kChangeOccurrences);
    switch (in.U8() % 4) {
      case 0: {
        const uint16_t offset = in.U16() % board::kSetupSize;
        scenario.setup_changes.push_back(fmt::format("{}:{}={}", at, offset, in.U8()));
        break;
      }
      case 1:
        scenario.setup_changes.push_back(at + ":delete");
        break;
      case 2:
        scenario.setup_changes.push_back(
            fmt::format("{}:size={}", at, in.U16() % (kLongestChangedRecord + 1)));
        break;
      default:
        scenario.setup_changes.push_back(fmt::format("{}:attributes={:#x}", at, in.U8()));
        break;
    }
  }
}

// Each change as DecodeTail reads it; those it cannot say are left out.
template <typename U8, typename U16>
void EncodeChangesUnderTheModules(const std::vector<board::SetupChange>& changes, U8 u8, U16 u16) {
  std::vector<const board::SetupChange*> sayable;
  for (const board::SetupChange& change : changes) {
    bool one_thing = change.remove + !change.bytes.empty() + change.size.has_value() +
                         change.attributes.has_value() ==
                     1;
    bool fits = change.bytes.size() <= 1 && change.occurrence >= 1 &&
                change.occurrence <= static_cast<int>(kChangeOccurrences) &&
                change.size.value_or(0) <= kLongestChangedRecord &&
                change.attributes.value_or(0) <= 0xFF;
    if (one_thing && fits && sayable.size() < kMaxChangesUnderTheModules)
      sayable.push_back(&change);
  }
  u8(sayable.size());
  for (const board::SetupChange* change : sayable) {
    u8(static_cast<int>(change->at));
    u8(change->occurrence - 1);
    if (!change->bytes.empty()) {
      u8(0), u16(change->bytes[0].first), u8(change->bytes[0].second);
    } else if (change->remove) {
      u8(1);
    } else if (change->size) {
      u8(2), u16(*change->size);
    } else {
      u8(3), u8(*change->attributes);
    }
  }
}

}  // namespace

Scenario DecodeScenario(std::span<const uint8_t> bytes, const std::vector<FaultChoice>& faults) {
  Reader in(bytes);
  Scenario scenario;
  const uint8_t flags = in.U8();
  scenario.ac_loss = (flags & kAcLoss) != 0;
  // Flags of 0x28 give 0x28 >> 3 & 3 = 1, so 2 boots, and also announce a PM1 status word.
  int boots = (flags >> kBootsShift & 3) + 1;
  scenario.boots = boots > 3 ? 1 : boots;
  scenario.bridge = (flags & kBridgeAt4_0) != 0 ? "4.0" : "2.1";
  scenario.boot_mode = BootModeText(in.U8());
  scenario.display = kDisplays[in.U8() % 4];
  // Three zero bytes XOR to 0x030000, the default class.
  scenario.display_class = fmt::format("{:#08x}", in.U24() ^ kDefaultDisplayClass);
  // The two PM1 words take up input only when their flags are set; otherwise the next field
  // follows at once.
  if (flags & kPm1Status) scenario.pm1_status = fmt::format("{:#06x}", in.U16());
  if (flags & kPm1Control) scenario.pm1_control = fmt::format("{:#06x}", in.U16());
  for (size_t i = in.Count(kMaxSioRegisters); i > 0; --i) {
    // Device and index are read in statements of their own because the order in which function
    // arguments are evaluated is not fixed.
    uint8_t device = in.U8();
    uint8_t index = in.U8();
    scenario.sio_registers.push_back(fmt::format("{:#x}:{:#x}={:#x}", device, index, in.U8()));
  }
  for (size_t i = in.Count(kMaxEvents); i > 0; --i) scenario.events.push_back(kEvents[in.U8() % 4]);
  for (size_t i = in.Count(kMaxFaults); i > 0; --i) {
    uint8_t which = in.U8();
    uint8_t call = in.U8();
    uint8_t status = in.U8();
    // The three bytes are consumed even with no fault to choose from, so the fields after them
    // stay in place.
    if (!faults.empty())
      scenario.faults.push_back(FaultText(faults[which % faults.size()], call, status));
  }
  DecodeSetup(in, flags & kSetupKind, scenario);
  DecodeTail(in, scenario);
  return scenario;
}

std::vector<uint8_t> EncodeScenario(const Scenario& scenario,
                                    const std::vector<FaultChoice>& faults) {
  const ResolvedScenario resolved =
      Resolve(scenario, [](ScenarioPart, size_t) { return std::string("scenario"); });
  const board::BoardOptions& options = resolved.options;
  std::vector<uint8_t> out;
  auto u8 = [&](uint64_t value) { out.push_back(static_cast<uint8_t>(value)); };
  auto u16 = [&](uint64_t value) { u8(value), u8(value >> 8); };
  uint8_t flags = resolved.setup ? 2 : 1;
  if (options.ac_loss) flags |= kAcLoss;
  flags |= static_cast<uint8_t>((std::clamp(resolved.boots, 1, 3) - 1) << kBootsShift);
  if (resolved.pm1_status) flags |= kPm1Status;
  if (resolved.pm1_control) flags |= kPm1Control;
  if (options.pci_layout.first_bridge == board::PciLayout::FirstBridge::kAt4_0)
    flags |= kBridgeAt4_0;
  u8(flags);
  u8(options.boot_mode);
  u8(options.pci_layout.endpoint_bus);
  const uint32_t display_class = options.pci_layout.endpoint_class ^ kDefaultDisplayClass;
  u16(display_class), u8(display_class >> 16);
  if (resolved.pm1_status) u16(*resolved.pm1_status);
  if (resolved.pm1_control) u16(*resolved.pm1_control);
  size_t sio = std::min(resolved.sio_registers.size(), kMaxSioRegisters);
  u8(sio);
  for (size_t i = 0; i < sio; ++i) {
    u8(resolved.sio_registers[i].device), u8(resolved.sio_registers[i].index);
    u8(resolved.sio_registers[i].value);
  }
  size_t events = std::min(options.os_events.size(), kMaxEvents);
  u8(events);
  for (size_t i = 0; i < events; ++i) u8(static_cast<int>(options.os_events[i]));
  std::vector<std::array<uint8_t, 3>> chosen;
  for (const board::core::InjectedFault& fault : options.image_faults) {
    for (size_t i = 0; i < faults.size() && chosen.size() < kMaxFaults; ++i) {
      if (faults[i].image != fault.image || faults[i].service != fault.service) continue;
      if (fault.on_call > faults[i].calls + 1) break;
      const auto& statuses = FaultStatuses();
      size_t status = 0;
      while (status < statuses.size() &&
             board::core::StatusNamed(statuses[status]) != fault.status) {
        ++status;
      }
      if (status == statuses.size() && !faults[i].pointer) break;
      chosen.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(fault.on_call - 1),
                        static_cast<uint8_t>(status % statuses.size())});
      break;
    }
  }
  u8(chosen.size());
  for (const auto& fault : chosen) u8(fault[0]), u8(fault[1]), u8(fault[2]);
  if (resolved.setup) {
    u16(resolved.setup->size());
    out.insert(out.end(), resolved.setup->begin(), resolved.setup->end());
  }
  const size_t acpi = std::min(resolved.acpi_registers.size(), kMaxAcpiRegisters);
  u8(acpi);
  for (size_t i = 0; i < acpi; ++i) {
    u16(resolved.acpi_registers[i].offset), u8(resolved.acpi_registers[i].value);
  }
  for (const auto& hex : {scenario.oem_memory, scenario.oem_switch}) {
    const std::vector<uint8_t> bytes = hex ? board::core::FromHex(*hex) : std::vector<uint8_t>{};
    u8(bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Without changes the input ends here, as it did before they were added.
  if (!options.setup_changes.empty()) EncodeChangesUnderTheModules(options.setup_changes, u8, u16);
  return out;
}

// Setting offset 5 to 0xff gives the nine zero bytes, then 1, 5, 0 and 0xff. The tail is left off,
// since its missing counts read as zero.
std::vector<uint8_t> EncodeSetupChanges(std::span<const std::pair<uint16_t, uint8_t>> changes) {
  // Default flags, normal mode, no display, the default display class, no
  // registers, SMIs or faults.
  std::vector<uint8_t> out = {0, kNormalMode, 0, 0, 0, 0, 0, 0, 0};
  out.push_back(static_cast<uint8_t>(std::min(changes.size(), kMaxSetupChanges)));
  // Changes past the sixteenth are dropped, in step with the count written above.
  for (size_t i = 0; i < changes.size() && i < kMaxSetupChanges; ++i) {
    out.push_back(static_cast<uint8_t>(changes[i].first));
    out.push_back(static_cast<uint8_t>(changes[i].first >> 8));
    out.push_back(changes[i].second);
  }
  return out;
}

}  // namespace boardsim::fuzz
