#include "tools/boardsim/sweep/run_effects.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "host/core/status_names.h"
#include "tools/boardsim/report/oem_fields.h"
#include "tools/boardsim/report/setup_changes.h"
#include "tools/boardsim/report/table_fields.h"

namespace boardsim {
namespace {

using board::trace::Event;
using board::trace::Kind;

std::string DetailText(const Event& event, std::string_view key) {
  for (const board::trace::Detail& detail : event.decoded) {
    if (detail.key == key) return detail.text;
  }
  return "";
}

// The service, what it was asked for (a variable, a protocol or PPI) and
// its status by name: "LocateProtocol PciRootBridgeIoProtocol: EFI_SUCCESS".
// A call that an injected fault answered says so in place of its status,
// which the fault chose rather than the module.
std::string CallText(const Event& event) {
  std::string text = event.name;
  std::string what = DetailText(event, "variable");
  if (what.empty()) what = DetailText(event, "guid");
  if (!what.empty()) text += " " + what;
  std::string status = DetailText(event, "status_name");
  std::string failed_by = DetailText(event, "failed_by");
  if (!failed_by.empty()) status = std::string(kInjectedStatus) + failed_by;
  // What an entry point returned, which the board's step records.
  if (status.empty() && event.name == "entry" && event.status) {
    status = board::core::StatusText(*event.status);
  }
  if (!status.empty()) text += ": " + status;
  return text;
}

// As the report's call lines say it.
std::string VariableText(const Event& event) {
  uint64_t size = event.value.value_or(0);
  if (size == 0) return fmt::format("variable {} deleted", event.name);
  std::string data = DetailText(event, "data");
  return fmt::format("variable {} written, {} bytes{}", event.name, size,
                     data == "unchanged" ? ", unchanged" : "");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos) lines.push_back(line.substr(start));
  }
  return lines;
}

std::vector<std::string> TableLines(const board::BootRecord& boot) {
  std::ostringstream out;
  PrintPatchedTableFields(out, boot);
  std::vector<std::string> lines = Lines(out.str());
  if (!lines.empty()) lines.erase(lines.begin());  // the section's heading
  return lines;
}

std::vector<std::string> OemLines(const board::BootRecord& boot) {
  if (!boot.oem_hooks) return {};
  return {"before: " + OemFields(boot.oem_hooks->before),
          "after: " + OemFields(boot.oem_hooks->after)};
}

std::vector<std::string> SetupLines(const board::BootRecord& boot) {
  if (boot.setup_before.has_value() != boot.setup_after.has_value()) {
    return {boot.setup_after ? "Setup created" : "Setup deleted"};
  }
  std::vector<std::string> lines;
  for (const SetupChange& change : SetupChanges(boot)) lines.push_back(SetupChangeText(change));
  return lines;
}

}  // namespace

bool SameCall(const std::string& a, const std::string& b) {
  if (a == b) return true;
  size_t a_status = a.rfind(": "), b_status = b.rfind(": ");
  if (a_status == std::string::npos || b_status == std::string::npos) return false;
  if (a.compare(0, a_status, b, 0, b_status) != 0 || a_status != b_status) return false;
  auto injected = [](const std::string& line, size_t status) {
    return line.compare(status + 2, kInjectedStatus.size(), kInjectedStatus) == 0;
  };
  return injected(a, a_status) || injected(b, b_status);
}

void RunEffects::See(const Event& event) {
  if (event.kind == Kind::kCall && event.image == "board" && event.name.starts_with("SMI ")) {
    ++smis_;
  }
  if (event.kind == Kind::kEnter &&
      std::find(entered_.begin(), entered_.end(), event.image) == entered_.end()) {
    entered_.push_back(event.image);
  }
  if (event.image == "board") return;
  if (event.is_access()) {
    images_[event.image].accesses.Add(Access::Of(event));
  } else if (event.kind == Kind::kCall) {
    images_[event.image].calls.push_back(CallText(event));
  } else if (event.kind == Kind::kVarWrite) {
    images_[event.image].variables.push_back(VariableText(event));
  }
}

void RunEffects::AfterBoot(const board::BootRecord& boot) {
  if (boot.number <= last_boot_) return;
  last_boot_ = boot.number;
  boots_.push_back({
      .ended = boot.ended,
      .setup_lines = SetupLines(boot),
      .tables_published = boot.tables_published,
      .tables = boot.tables,
      .table_lines = TableLines(boot),
      .oem = boot.oem_hooks,
      .oem_lines = OemLines(boot),
  });
}

}  // namespace boardsim
