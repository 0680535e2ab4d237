#include "host/trace/trace.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <utility>

namespace board::trace {

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kPei:
      return "pei";
    case Phase::kDxe:
      return "dxe";
    case Phase::kSmm:
      return "smm";
    case Phase::kOs:
      return "os";
  }
  return "?";
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kIoIn:
      return "io_in";
    case Kind::kIoOut:
      return "io_out";
    case Kind::kMmioRead:
      return "mmio_read";
    case Kind::kMmioWrite:
      return "mmio_write";
    case Kind::kPciRead:
      return "pci_read";
    case Kind::kPciWrite:
      return "pci_write";
    case Kind::kBoot:
      return "boot";
    case Kind::kPhase:
      return "phase";
    case Kind::kCall:
      return "call";
    case Kind::kVarWrite:
      return "var_write";
    case Kind::kReset:
      return "reset";
    case Kind::kPowerOff:
      return "power_off";
    case Kind::kViolation:
      return "violation";
    case Kind::kEnter:
      return "enter";
    case Kind::kLeave:
      return "leave";
    case Kind::kFault:
      return "fault";
    case Kind::kMemory:
      return "memory";
    case Kind::kArgument:
      return "argument";
  }
  return "?";
}

const Event& Trace::Add(Event&& event) {
  event.seq = next_seq_++;
  Event& added = events_.emplace_back(std::move(event));
  if (listener_) listener_(added);
  return added;
}

void Trace::ReserveMore(size_t more) {
  if (events_.capacity() - events_.size() >= more) return;
  events_.reserve(std::max(events_.size() + more, 2 * events_.capacity()));
}

std::vector<Event> Trace::TakeEvents() {
  return std::exchange(events_, {});
}

std::vector<Event> Trace::Accesses() const {
  std::vector<Event> accesses;
  for (const Event& event : events_) {
    if (event.is_access()) accesses.push_back(event);
  }
  return accesses;
}

namespace {

// The root-bridge protocol's configuration address: bus, device and function
// in bits 31..8, the register in bits 7..0 or, when set, in bits 63..32.
void AddPciAddress(nlohmann::ordered_json& json, uint64_t address) {
  // For example, 0x001F0340 gives bus 0, dev 31, fn 3, reg 64; with 0x100 in the upper half, reg
  // is 256 and the low byte is ignored.
  uint64_t extended = address >> 32;
  json["bus"] = (address >> 24) & 0xFF;
  json["dev"] = (address >> 16) & 0xFF;
  json["fn"] = (address >> 8) & 0xFF;
  json["reg"] = extended != 0 ? extended : address & 0xFF;
}

}  // namespace

std::string ToJson(const Event& event) {
  nlohmann::ordered_json json;
  json["seq"] = event.seq;
  json["boot"] = event.boot;
  json["phase"] = PhaseName(event.phase);
  json["image"] = event.image;
  json["kind"] = KindName(event.kind);
  if (event.width != 0) json["width"] = event.width;
  // The optionals are tested for presence, so a port, address or value of 0 is still written.
  if (event.port) json["port"] = *event.port;
  if (event.address) json["address"] = *event.address;
  if (event.value) json["value"] = *event.value;
  if (event.old) json["old"] = *event.old;
  if (!event.name.empty()) json["name"] = event.name;
  if (event.status) json["status"] = *event.status;
  if (event.pc) json["pc"] = *event.pc;
  if (!event.at.empty()) json["at"] = std::string(event.at);
  if ((event.kind == Kind::kPciRead || event.kind == Kind::kPciWrite) && event.address) {
    AddPciAddress(json, *event.address);
  }
  // Details come last, and a key already present has its value replaced in place, so a detail
  // named "status" would override the field above.
  for (const Detail& detail : event.decoded) {
    if (detail.number) {
      json[detail.key] = *detail.number;
    } else {
      json[detail.key] = detail.text;
    }
  }
  // Without an indent, dump escapes newlines inside strings and adds none, which keeps one event
  // to one line. It throws on text that is not valid UTF-8.
  return json.dump();
}

void Trace::WriteJsonLines(std::ostream& out) const {
  for (const Event& event : events_) out << ToJson(event) << '\n';
}

}  // namespace board::trace
