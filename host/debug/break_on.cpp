#include "host/debug/break_on.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>

#include "host/board/injected_fault_text.h"
#include "host/board/setup_record.h"
#include "host/devices/ecam_window.h"
#include "host/devices/pci_address_text.h"
#include "host/devices/super_io.h"

namespace board::debug {
namespace {

using devices::SuperIo;

// The board's number syntax, with this option's own message.
uint64_t ParseNumber(std::string_view text, std::string_view what, uint64_t limit) {
  // The limit passed here is what makes the callers' narrowing casts lossless: a device is at most
  // 0x1F before it becomes a uint8_t.
  try {
    return board::ParseNumber(text, limit);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(
        fmt::format("{} '{}' is not a number from 0 to {:#x}", what, text, limit));
  }
}

// Empty parts are kept, so "0::4" gives three parts and an empty text gives one. The callers can
// therefore tell a malformed place by the count, and an empty part is left to ParseNumber.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// "WHERE=VALUE": the value's part, parsed; the place stays in where.
std::optional<uint64_t> TakeValue(std::string_view& where) {
  // From "0x80=0x12" this returns 0x12 and leaves "0x80" in where. Without an equals sign where
  // stays untouched, and the condition accepts any value.
  size_t equals = where.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view value = where.substr(equals + 1);
  where = where.substr(0, equals);
  return ParseNumber(value, "value", 0xFFFFFFFFFFFFFFFF);
}

// BUS:DEV.FN in hex as everywhere else, then the register.
void ParsePci(std::string_view where, BreakOn& condition) {
  size_t last = where.rfind(':');
  if (last == std::string_view::npos || where.find('.') == std::string_view::npos) {
    throw std::invalid_argument("a PCI register is written BUS:DEV.FN:REG (hex, as 00:18.3:0x66)");
  }
  const devices::PciAddress function = devices::ParsePciAddress(where.substr(0, last));
  condition.bus = function.bus;
  condition.device = function.device;
  condition.function = function.function;
  condition.address = ParseNumber(where.substr(last + 1), "register", 0xFFF);
}

// A call can only stop where the board serves a service of that name.
void CheckService(std::string_view service) {
  const std::vector<std::string>& services = ServedServices();
  if (std::find(services.begin(), services.end(), service) != services.end()) return;
  throw std::invalid_argument(
      fmt::format("unknown service '{}'; services: {}", service, fmt::join(services, ", ")));
}

void ParseSio(std::string_view where, BreakOn& condition) {
  std::vector<std::string_view> parts = Split(where, ':');
  if (parts.size() != 2) throw std::invalid_argument("a Super I/O register is written DEV:REG");
  condition.device = static_cast<uint8_t>(ParseNumber(parts[0], "logical device", 0xFF));
  condition.address = ParseNumber(parts[1], "register", 0xFF);
}

bool IsRead(trace::Kind kind) {
  return kind == trace::Kind::kIoIn || kind == trace::Kind::kMmioRead ||
         kind == trace::Kind::kPciRead;
}

// Whatever is not a read counts as a write here, so Matches first rules out events that are no
// accesses.
bool DirectionFits(BreakOn::Direction direction, trace::Kind kind) {
  return direction == BreakOn::Direction::kAny ||
         (direction == BreakOn::Direction::kRead) == IsRead(kind);
}

// Whether an access of width bits at start covers the byte at target.
bool Covers(uint64_t start, int width, uint64_t target) {
  // The first test keeps the unsigned subtraction from wrapping. A 32-bit access at 0x3F8 covers
  // 0x3F8 to 0x3FB; a width below 8 bits counts as one byte.
  return target >= start && target - start < static_cast<uint64_t>(std::max(width / 8, 1));
}

struct PciPlace {
  uint64_t bus, device, function, reg;
};

// The configuration register an access reaches, through the root-bridge
// protocol or the memory-mapped window.
std::optional<PciPlace> PciPlaceOf(const trace::Event& event) {
  if (!event.address) return std::nullopt;
  uint64_t address = *event.address;
  if (event.kind == trace::Kind::kPciRead || event.kind == trace::Kind::kPciWrite) {
    // The upper half, when not zero, holds the register number and replaces the low byte. Address
    // 0x1F0340 has none, so it is bus 0, device 0x1F, function 3, register 0x40.
    uint64_t extended = address >> 32;
    return PciPlace{(address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                    extended != 0 ? extended : address & 0xFF};
  }
  bool memory = event.kind == trace::Kind::kMmioRead || event.kind == trace::Kind::kMmioWrite;
  if (!memory || address < devices::EcamWindow::kBase ||
      address - devices::EcamWindow::kBase >= devices::EcamWindow::kSize) {
    return std::nullopt;
  }
  // In the window each function has 4 KiB, each device 32 KiB and each bus 1 MiB. Offset 0xFB040
  // is thus bus 0, device 0x1F, function 3, register 0x40, the same place that the protocol
  // address 0x1F0340 names.
  uint64_t offset = address - devices::EcamWindow::kBase;
  return PciPlace{offset >> 20, (offset >> 15) & 0x1F, (offset >> 12) & 0x7, offset & 0xFFF};
}

std::string DescribeAccess(const trace::Event& event) {
  bool read = IsRead(event.kind);
  std::string place;
  // The PCI place is tried before the bare address, so an access through the memory-mapped window
  // is shown as the register it reaches.
  if (event.port) {
    place = fmt::format("port {:#x}", *event.port);
  } else if (std::optional<PciPlace> pci = PciPlaceOf(event)) {
    place = fmt::format("PCI {:02x}:{:02x}.{:x} reg {:#x}", pci->bus, pci->device, pci->function,
                        pci->reg);
  } else if (event.address) {
    place = fmt::format("[{:#x}]", *event.address);
  }
  if (event.kind == trace::Kind::kCall) return fmt::format("call of {}", event.name);
  return fmt::format("{}-bit {} {} {} {:#x}", event.width, read ? "read of" : "write to", place,
                     read ? "->" : "<-", event.value.value_or(0));
}

}  // namespace

BreakOn ParseBreakOn(std::string_view text) {
  BreakOn condition;
  condition.text = std::string(text);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument("expected io:, mmio:, pci:, sio: or call: and where");
  }
  std::string_view kind = text.substr(0, colon);
  std::string_view where = text.substr(colon + 1);
  if (where.ends_with(",read")) {
    condition.direction = BreakOn::Direction::kRead;
    where.remove_suffix(5);
  } else if (where.ends_with(",write")) {
    condition.direction = BreakOn::Direction::kWrite;
    where.remove_suffix(6);
  }
  if (kind == "call") {
    if (where.empty() || condition.direction != BreakOn::Direction::kAny) {
      throw std::invalid_argument("call: takes a service's name and nothing else");
    }
    CheckService(where);
    condition.target = BreakOn::Target::kCall;
    condition.service = std::string(where);
    return condition;
  }
  condition.value = TakeValue(where);
  if (kind == "io") {
    condition.target = BreakOn::Target::kIo;
    condition.address = ParseNumber(where, "port", 0xFFFF);
  } else if (kind == "mmio") {
    condition.target = BreakOn::Target::kMmio;
    condition.address = ParseNumber(where, "address", 0xFFFFFFFFFFFFFFFF);
  } else if (kind == "pci") {
    condition.target = BreakOn::Target::kPci;
    ParsePci(where, condition);
  } else if (kind == "sio") {
    condition.target = BreakOn::Target::kSio;
    // A Super I/O register is a write unless the user asks for reads.
    if (condition.direction == BreakOn::Direction::kAny) {
      condition.direction = BreakOn::Direction::kWrite;
    }
    ParseSio(where, condition);
  } else {
    throw std::invalid_argument(fmt::format("'{}' is not io, mmio, pci, sio or call", kind));
  }
  return condition;
}

std::optional<std::string> BreakOnMatcher::Match(const trace::Event& event) {
  std::optional<std::string> message;
  // Image code alone makes accesses a stop can be put on; the board's own
  // steps carry no instruction.
  if (event.pc) {
    // The first condition that fits, in the order given, supplies the message; one event yields at
    // most one stop.
    for (const BreakOn& condition : conditions_) {
      if (!Matches(condition, event)) continue;
      message =
          fmt::format("break-on {}: {} by the instruction at {:#x}{}{}", condition.text,
                      DescribeAccess(event), *event.pc, event.at.empty() ? "" : " ", event.at);
      break;
    }
  }
  // Comes after the matching, because an access is judged by the state it met, not the state it
  // leaves. It also runs for events without an instruction, since those can drive the chip's ports
  // too.
  FollowSio(event);
  return message;
}

bool BreakOnMatcher::Matches(const BreakOn& condition, const trace::Event& event) const {
  if (condition.target == BreakOn::Target::kCall) {
    return event.kind == trace::Kind::kCall && event.name == condition.service;
  }
  if (!event.is_access() || !DirectionFits(condition.direction, event.kind)) return false;
  // An event that carries no value never equals a wanted one, so it does not match.
  if (condition.value && event.value != condition.value) return false;
  switch (condition.target) {
    case BreakOn::Target::kIo:
      return event.port && Covers(*event.port, event.width, condition.address);
    case BreakOn::Target::kMmio:
      return (event.kind == trace::Kind::kMmioRead || event.kind == trace::Kind::kMmioWrite) &&
             event.address && Covers(*event.address, event.width, condition.address);
    // Accesses through the protocol and through the window both match here, since PciPlaceOf
    // reduces them to one form. A wide access matches on any byte it covers.
    case BreakOn::Target::kPci: {
      std::optional<PciPlace> place = PciPlaceOf(event);
      return place && place->bus == condition.bus && place->device == condition.device &&
             place->function == condition.function &&
             Covers(place->reg, event.width, condition.address);
    }
    case BreakOn::Target::kSio:
      return MatchesSio(condition, event);
    case BreakOn::Target::kCall:
      break;
  }
  return false;
}

// A data-port access in configuration mode, with the register and device
// the chip has selected (the device select and the exit are no registers).
bool BreakOnMatcher::MatchesSio(const BreakOn& condition, const trace::Event& event) const {
  // An event without a port compares unequal to the data port, so memory and PCI accesses drop out
  // at the first test.
  return event.port == SuperIo::kDataPort && sio_config_mode_ &&
         sio_index_ != SuperIo::kDeviceSelect && sio_device_ == condition.device &&
         sio_index_ == condition.address;
}

// Mirrors how the chip decodes its two ports, so that a data write is known
// by the register it lands in.
void BreakOnMatcher::FollowSio(const trace::Event& event) {
  if (event.kind != trace::Kind::kIoOut || !event.port || !event.value) return;
  auto byte = static_cast<uint8_t>(*event.value);
  if (*event.port == SuperIo::kIndexPort) {
    // In configuration mode a byte at the index port selects a register; outside it, the byte is
    // tried as the next one of the key.
    if (sio_config_mode_) {
      sio_index_ = byte;
    } else if (byte == SuperIo::kKey[sio_key_matched_]) {
      if (++sio_key_matched_ == SuperIo::kKey.size()) {
        sio_config_mode_ = true;
        sio_key_matched_ = 0;
      }
    } else {
      // A wrong byte restarts the key, but may itself be the first byte of a new attempt, so it
      // then counts as one matched.
      sio_key_matched_ = byte == SuperIo::kKey[0] ? 1 : 0;
    }
  } else if (*event.port == SuperIo::kDataPort && sio_config_mode_) {
    if (sio_index_ == SuperIo::kDeviceSelect) {
      sio_device_ = byte;
    } else if (sio_index_ == SuperIo::kConfigExit && byte == SuperIo::kExitValue) {
      // The index and device stay as they were. The key count is already zero, so entering again
      // takes the whole key.
      sio_config_mode_ = false;
    }
  }
}

}  // namespace board::debug
