#include "tools/boardsim/report/boot_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "host/board/fault_site.h"
#include "host/core/injected_faults.h"

namespace boardsim {
namespace {

using board::trace::Event;
using board::trace::Kind;

bool IsWrite(const Event& event) {
  return event.kind == Kind::kIoOut || event.kind == Kind::kMmioWrite ||
         event.kind == Kind::kPciWrite;
}

// A write of the data the store held already says so.
const board::trace::Detail* FindDetail(const Event& event, std::string_view key) {
  for (const board::trace::Detail& detail : event.decoded) {
    if (detail.key == key) return &detail;
  }
  return nullptr;
}

ChangeLine VariableLine(const Event& event) {
  uint64_t size = event.value.value_or(0);
  if (const board::trace::Detail* before = FindDetail(event, "before")) {
    // Another component's change, made as the board reached a point.
    std::string bytes = size == 0 ? "" : fmt::format(" ({} bytes)", size);
    return NoteLine(fmt::format("variable {} {} by another component before {}{}", event.name,
                                size == 0 ? "deleted" : "changed", before->text, bytes));
  }
  if (size == 0) return NoteLine(fmt::format("variable {} deleted", event.name));
  bool unchanged = std::any_of(event.decoded.begin(), event.decoded.end(), [](const auto& detail) {
    return detail.key == "data" && detail.text == "unchanged";
  });
  return NoteLine(fmt::format("variable {} written, {} bytes{}", event.name, size,
                              unchanged ? ", unchanged" : ""));
}

// The function the faulting instruction lies in, as the board names it on
// standard error: the last word of "Image+0xOFFSET Function".
std::optional<std::string> FaultingFunction(const Event& event) {
  size_t space = event.at.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::string(event.at.substr(space + 1));
}

board::FaultSite FaultSiteOf(const Event& event) {
  board::FaultSite site{.at = std::string(event.at)};
  for (const board::trace::Detail& detail : event.decoded) {
    if (detail.key == "instruction") {
      site.instruction = detail.text;
    } else if (detail.key == "twin") {
      site.image_without_twin = event.image;
    } else if (detail.number) {
      site.registers.push_back({detail.key, *detail.number});
    }
  }
  return site;
}

// A service call that --fail answered: "LocateProtocol #1 failed by --fail:
// EFI_NOT_FOUND".
std::optional<ChangeLine> InjectedFaultLine(const Event& event) {
  std::string by, status = "null";
  uint64_t call = 0;
  for (const board::trace::Detail& detail : event.decoded) {
    if (detail.key == "failed_by") by = detail.text;
    if (detail.key == "call_number") call = detail.number.value_or(0);
    if (detail.key == "status_name") status = detail.text;
  }
  if (by.empty()) return std::nullopt;
  if (board::core::AnswerOf(event.name) == board::core::ServiceAnswer::kPointer) status = "null";
  return NoteLine(fmt::format("{} #{} failed by {}: {}", event.name, call, by, status));
}

}  // namespace

std::string MemoryFindingText(const Event& event) {
  const board::trace::Detail* access = FindDetail(event, "access");
  const board::trace::Detail* size = FindDetail(event, "size");
  const board::trace::Detail* block = FindDetail(event, "block");
  std::string what =
      access != nullptr && access->text == "free"
          ? fmt::format("free of {:#x}", event.address.value_or(0))
          : fmt::format("{} of {} byte{} at {:#x}", access != nullptr ? access->text : "access",
                        size != nullptr ? size->number.value_or(0) : 0,
                        size != nullptr && size->number == 1 ? "" : "s", event.address.value_or(0));
  if (block != nullptr) what += fmt::format(" (block {:#x})", block->number.value_or(0));
  std::string where = event.pc ? fmt::format(" at {:#x}", *event.pc) : "";
  if (!event.at.empty()) where += fmt::format(" ({})", event.at);
  return fmt::format("{}: {} by {}{}", event.name, what, event.image, where);
}

std::string ArgumentFindingText(const Event& event) {
  std::string where = event.pc ? fmt::format(" at {:#x}", *event.pc) : "";
  if (!event.at.empty()) where += fmt::format(" ({})", event.at);
  return fmt::format("{}, by {}{}", event.name, event.image, where);
}

void BootReporter::Add(const Event& event) {
  switch (event.kind) {
    case Kind::kEnter:
      Enter(event);
      return;
    case Kind::kLeave:
      Leave(event);
      return;
    case Kind::kVarWrite:
      Append(event, {VariableLine(event)});
      return;
    case Kind::kViolation:
      Append(
          event,
          {NoteLine(fmt::format("VIOLATION: {} at {:#x}", event.name, event.address.value_or(0)))});
      return;
    case Kind::kMemory:
      report_.memory_findings.push_back(MemoryFindingText(event));
      Append(event, {NoteLine("MEMORY " + report_.memory_findings.back())});
      return;
    case Kind::kArgument:
      report_.argument_findings.push_back(ArgumentFindingText(event));
      Append(event, {NoteLine("ARGUMENT " + report_.argument_findings.back())});
      return;
    default:
      break;
  }
  if (event.is_access()) {
    Access(event);
  } else {
    Lifecycle(event);
  }
}

BootReport BootReporter::Take() {
  if (!report_.calls.empty()) {
    for (ChangeLine& line : sio_.TakeUnfinishedKey()) {
      AppendLine(report_.calls.back().changes, std::move(line));
    }
  }
  open_.clear();
  step_depth_ = 0;
  last_write_.reset();
  return std::exchange(report_, {});
}

void BootReporter::Enter(const Event& event) {
  if (!open_.empty()) Append(event, sio_.TakeUnfinishedKey());
  report_.calls.push_back({.depth = step_depth_ + static_cast<int>(open_.size()),
                           .phase = event.phase,
                           .image = event.image,
                           .name = event.name});
  open_.push_back(report_.calls.size() - 1);
}

// A call that faulted or reset the platform never returns; a return matches
// the innermost open call of that function.
void BootReporter::Leave(const Event& event) {
  Append(event, sio_.TakeUnfinishedKey());
  for (size_t i = open_.size(); i-- > 0;) {
    CallReport& call = report_.calls[open_[i]];
    if (call.name != event.name || call.image != event.image) continue;
    call.returned = true;
    call.status = event.status;
    open_.resize(i);
    return;
  }
}

void BootReporter::Access(const Event& event) {
  CallReport& call = Current(event);
  ++call.accesses;
  if (SioDecoder::Reaches(event)) {
    Append(event, sio_.Decode(event));
  } else if (IsWrite(event) && !FoldedIntoLastWrite(event, call)) {
    Append(event,
           {WriteLine(AccessRegisterName(event), event.width, event.old, event.value.value_or(0))});
    NoteLastWrite(event, call);
  }
}

// The register's name follows from the kind of access and its port or
// address alone; a command register's line folds whatever the values, any
// other's only for the same old and new value.
bool BootReporter::FoldedIntoLastWrite(const Event& event, CallReport& call) {
  if (!last_write_ || last_write_->call != IndexOf(call) ||
      call.changes.size() != last_write_->lines) {
    return false;
  }
  const LastWrite& last = *last_write_;
  if (last.kind != event.kind || last.port != event.port || last.width != event.width ||
      (!event.port && last.address != event.address)) {
    return false;
  }
  ChangeLine& line = call.changes.back();
  const uint64_t value = event.value.value_or(0);
  if (!line.command_register.empty()) {
    ++line.count;
    line.last_value = Hex(value, event.width);
    return true;
  }
  if (last.old != event.old || last.value != value) return false;
  ++line.count;
  return true;
}

void BootReporter::NoteLastWrite(const Event& event, const CallReport& call) {
  last_write_ = LastWrite{.kind = event.kind,
                          .port = event.port,
                          .address = event.address,
                          .width = event.width,
                          .old = event.old,
                          .value = event.value.value_or(0),
                          .call = IndexOf(call),
                          .lines = call.changes.size()};
}

void BootReporter::Lifecycle(const Event& event) {
  switch (event.kind) {
    case Kind::kBoot:
    case Kind::kPhase:
      step_depth_ = 0;
      return;
    case Kind::kCall:
      if (event.image != "board") {  // a service the image called
        if (auto line = InjectedFaultLine(event)) Append(event, {std::move(*line)});
        return;
      }
      step_depth_ = 0;
      if (!event.name.starts_with("SMI ")) return;
      report_.calls.push_back(
          {.phase = event.phase, .image = event.image, .name = event.name, .board_step = true});
      step_depth_ = 1;
      return;
    case Kind::kReset:
      report_.ending = "reset by " + Culprit();
      return;
    case Kind::kPowerOff:
      report_.ending = "powered off by " + Culprit();
      return;
    case Kind::kFault: {
      // Code outside every image (a jump to nowhere) has no function: the
      // call that went there stands in.
      std::optional<std::string> function = FaultingFunction(event);
      if (!function && !open_.empty()) function = report_.calls[open_.back()].name;
      report_.ending =
          fmt::format("fault in {} at {:#x}{}: {}", event.image, event.address.value_or(0),
                      function ? " (" + *function + ")" : "", event.name);
      report_.fault_site = board::DescribeFaultSite(FaultSiteOf(event));
      return;
    }
    default:
      return;
  }
}

// Accesses outside any call gather in a call of their own per image.
CallReport& BootReporter::Current(const Event& event) {
  if (!open_.empty()) return report_.calls[open_.back()];
  if (report_.calls.empty() || !report_.calls.back().name.empty() ||
      report_.calls.back().image != event.image) {
    report_.calls.push_back({.depth = step_depth_, .phase = event.phase, .image = event.image});
  }
  return report_.calls.back();
}

void BootReporter::Append(const Event& event, std::vector<ChangeLine> lines) {
  if (lines.empty()) return;
  std::vector<ChangeLine>& changes = Current(event).changes;
  for (ChangeLine& line : lines) AppendLine(changes, std::move(line));
}

std::string BootReporter::Culprit() const {
  if (open_.empty()) return "the board";
  const CallReport& call = report_.calls[open_.back()];
  return fmt::format("{} in {}", call.image, call.name);
}

std::map<int, BootReport> ReportBoots(const std::vector<Event>& events, bool sio_ignores_key) {
  std::map<int, BootReport> boots;
  BootReporter reporter(sio_ignores_key);
  std::optional<int> boot;
  for (const Event& event : events) {
    if (boot && *boot != event.boot) boots[*boot] = reporter.Take();
    boot = event.boot;
    reporter.Add(event);
  }
  if (boot) boots[*boot] = reporter.Take();
  return boots;
}

}  // namespace boardsim
