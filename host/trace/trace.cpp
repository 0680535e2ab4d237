#include "host/trace/trace.h"

#include <nlohmann/json.hpp>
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
  }
  return "?";
}

Event& Trace::Add(Event event) {
  event.seq = next_seq();
  return events_.emplace_back(std::move(event));
}

std::vector<Event> Trace::TakeEvents() {
  taken_ += events_.size();
  return std::exchange(events_, {});
}

std::vector<Event> Trace::Accesses() const {
  std::vector<Event> accesses;
  for (const Event& event : events_) {
    if (event.is_access()) accesses.push_back(event);
  }
  return accesses;
}

std::string ToJson(const Event& event) {
  nlohmann::ordered_json json;
  json["seq"] = event.seq;
  json["boot"] = event.boot;
  json["phase"] = PhaseName(event.phase);
  json["image"] = event.image;
  json["kind"] = KindName(event.kind);
  if (event.width != 0) json["width"] = event.width;
  if (event.port) json["port"] = *event.port;
  if (event.address) json["address"] = *event.address;
  if (event.value) json["value"] = *event.value;
  if (event.old) json["old"] = *event.old;
  if (!event.name.empty()) json["name"] = event.name;
  if (event.status) json["status"] = *event.status;
  return json.dump();
}

void Trace::WriteJsonLines(std::ostream& out) const {
  for (const Event& event : events_) out << ToJson(event) << '\n';
}

}  // namespace board::trace
