#include "host/board/setup_record.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace board {
namespace {

std::vector<SetupField> BuildFields() {
  std::vector<SetupField> fields;
  // Array elements are listed one by one, so element 9 of this block is the name
  // "BoardOptionBlock[9]" at offset 226 + 9 = 235. Offsets that get no entry, such as 275 to 277,
  // can still be set by number.
  for (size_t i = 0; i < 16; ++i) {
    fields.push_back({fmt::format("BoardOptionBlock[{}]", i), 226 + i, "BoardTablePei"});
  }
  fields.push_back({"DisplayDevicePresent", 262, "DisplayDetectDxe"});
  fields.push_back({"MemClockChoice", 263, "OemHookPei"});
  fields.push_back({"ManualTimingSwitch", 264, "OemHookPei"});
  fields.push_back({"FlagChoice", 265, "OemHookPei"});
  for (size_t i = 0; i < 9; ++i) {
    fields.push_back({fmt::format("ManualTimingValues[{}]", i), 266 + i, "OemHookPei"});
  }
  fields.push_back({"ThermalLimitMode", 278, "ThermalLimitDxe"});
  fields.push_back({"ThermalLimitValue", 279, "ThermalLimitDxe"});
  fields.push_back({"PmRegisterChoice", 289, "SleepHandlerSmm, SioPowerPolicyDxe"});
  fields.push_back({"S3EventChoice", 290, "SleepHandlerSmm"});
  fields.push_back({"SioRegisterChoice", 291, "SleepHandlerSmm"});
  fields.push_back({"WatchdogEnable", 345, "WatchdogPei, WatchdogDxe"});
  fields.push_back({"WatchdogPeiCount", 346, "WatchdogPei"});
  fields.push_back({"WatchdogEndOfPeiCount", 347, "WatchdogPei"});
  fields.push_back({"WatchdogDxeCount", 348, "WatchdogDxe"});
  fields.push_back({"SioPowerPolicy", 349, "SioPowerPolicyDxe"});
  fields.push_back({"SioMarkerMirror", 350, "SioPowerPolicyDxe"});
  return fields;
}

}  // namespace

const std::vector<SetupField>& SetupFields() {
  static const std::vector<SetupField> fields = BuildFields();
  return fields;
}

std::optional<size_t> SetupFieldOffset(std::string_view name) {
  // The match is exact, including case and the bracketed index.
  for (const SetupField& field : SetupFields()) {
    if (field.name == name) return field.offset;
  }
  return std::nullopt;
}

std::vector<uint8_t> DefaultSetup() {
  std::vector<uint8_t> record(kSetupSize, 0);
  auto set = [&record](std::string_view name, uint8_t value) {
    // The lookup result is used unchecked, so each name set below must appear in BuildFields with
    // the same spelling.
    record[*SetupFieldOffset(name)] = value;
  };
  set("BoardOptionBlock[9]", 1);  // keep the "$A17" table as built
  set("ThermalLimitMode", 1);
  set("ThermalLimitValue", 95);
  set("PmRegisterChoice", 1);
  set("WatchdogEnable", 1);
  set("WatchdogPeiCount", 60);
  set("WatchdogEndOfPeiCount", 120);
  set("WatchdogDxeCount", 180);
  // No display controller is recorded: the default board has none.
  return record;
}

uint64_t ParseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  std::string_view digits = text;
  // The prefix is cut off because from_chars does not accept it, even in base 16. A leading zero
  // alone does not change the base: "010" is ten.
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops quietly at the first character it can't use, so "12ab" is caught by the end
  // check. A bare "0x" leaves no digits, and a number too big for 64 bits sets the error code;
  // both end here too.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument(fmt::format("'{}' is not a number", text));
  }
  if (value > max) {
    throw std::invalid_argument(fmt::format("{} is out of range (at most {})", text, max));
  }
  return value;
}

std::pair<size_t, uint8_t> ParseSetupAssignment(std::string_view assignment) {
  size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("'{}' is not NAME=VALUE", assignment));
  }
  std::string_view name = assignment.substr(0, equals);
  std::string_view value = assignment.substr(equals + 1);
  std::optional<size_t> offset = SetupFieldOffset(name);
  if (!offset) {
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
      throw std::invalid_argument(fmt::format("unknown Setup field '{}'", name));
    }
    offset = ParseNumber(name, 0xFFFF);
  }
  return {*offset, static_cast<uint8_t>(ParseNumber(value, 0xFF))};
}

void ApplySetupAssignment(std::vector<uint8_t>& record, std::string_view assignment) {
  auto [offset, value] = ParseSetupAssignment(assignment);
  if (offset >= record.size()) {
    throw std::invalid_argument(
        fmt::format("offset {} lies beyond the {}-byte record", offset, record.size()));
  }
  record[offset] = value;
}

}  // namespace board
