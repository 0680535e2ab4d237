#include "tools/boardsim/report/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

#include "host/core/status_names.h"
#include "tools/boardsim/report/boot_report.h"
#include "tools/boardsim/report/oem_fields.h"
#include "tools/boardsim/report/setup_changes.h"
#include "tools/boardsim/report/table_fields.h"

namespace boardsim {
using board::core::StatusText;
namespace {

void PrintWatchdog(std::ostream& out, const board::Board& board, int boot) {
  bool any = false;
  for (const board::WatchdogStep& step : board.watchdog_timeline()) {
    if (step.boot != boot) continue;
    if (!any) out << "  Watchdog:\n";
    any = true;
    std::string state = step.state.running ? fmt::format("counting {:#04x} (mode {})",
                                                         step.state.count, step.state.mode)
                                           : std::string("stopped");
    out << fmt::format("    {:<4} {:<18} {}\n", board::trace::PhaseName(step.phase), step.image,
                       state);
  }
}

void PrintOemHooks(std::ostream& out, const board::BootRecord& boot) {
  if (!boot.oem_hooks) return;
  out << "  OEM hook caller's records:\n";
  out << "    before: " << OemFields(boot.oem_hooks->before) << '\n';
  out << "    after:  " << OemFields(boot.oem_hooks->after) << '\n';
}

// What the display detection decided, from the flag before and after.
void PrintDisplay(std::ostream& out, const board::BootRecord& boot) {
  constexpr size_t kFlag = 262;
  auto flag = [](const std::optional<std::vector<uint8_t>>& setup) -> std::string {
    return setup && setup->size() > kFlag ? std::to_string((*setup)[kFlag]) : "-";
  };
  std::string before = flag(boot.setup_before), after = flag(boot.setup_after);
  bool changed = before != after;
  bool found = changed ? after == "1" : before != "-" && before != "0";
  out << fmt::format("  Display: {}, flag {} -> {}, {}\n", found ? "found" : "not found", before,
                     after, boot.ended == "reset" ? "reset" : "no reset");
}

std::string CallHeader(const CallReport& call) {
  if (call.board_step) return call.name + ":";
  std::string what = call.name.empty() ? std::string("outside any call")
                     : !call.returned  ? fmt::format("{} did not return", call.name)
                     : call.status
                         ? fmt::format("{} returned {}", call.name, StatusText(*call.status))
                         : fmt::format("{} returned", call.name);
  std::string accesses = call.accesses == 0 ? "" : fmt::format(", {} accesses", call.accesses);
  return fmt::format("{:<4} {}: {}{}", board::trace::PhaseName(call.phase), call.image, what,
                     accesses);
}

// Each call into image code with what it changed, nested calls indented
// under the call they ran in and SMI handlers under their SMI.
void PrintCalls(std::ostream& out, const BootReport& report) {
  if (report.calls.empty()) return;
  out << "  Calls:\n";
  for (const CallReport& call : report.calls) {
    std::string indent(4 + 2 * call.depth, ' ');
    out << indent << CallHeader(call) << '\n';
    for (const ChangeLine& line : call.changes) out << indent << "    " << LineText(line) << '\n';
  }
}

void PrintSetupChanges(std::ostream& out, const board::BootRecord& boot) {
  if (boot.setup_before.has_value() != boot.setup_after.has_value()) {
    out << fmt::format("  Setup {}\n", boot.setup_after ? "created" : "deleted");
    return;
  }
  std::vector<SetupChange> changes = SetupChanges(boot);
  if (changes.empty()) return;
  out << "  Setup changed:\n";
  for (const SetupChange& change : changes) out << "    " << SetupChangeText(change) << '\n';
}

// The trace tells who ended the boot; without it, the record says how.
std::string Ending(const board::BootRecord& boot, const BootReport& report) {
  std::string kind = boot.ended == "power_off" ? "powered off" : boot.ended;
  // Code that ran past its budget faulted as far as the trace knows.
  if (boot.ended == "hung" && report.ending.starts_with("fault in ")) {
    return "hung" + report.ending.substr(report.ending.find(' '));
  }
  return report.ending.starts_with(kind) ? report.ending : boot.ended;
}

bool MadeAccesses(const BootReport& report, std::string_view image) {
  return std::any_of(report.calls.begin(), report.calls.end(), [image](const CallReport& call) {
    return call.accesses > 0 && (image.empty() || call.image == image);
  });
}

void PrintBoot(std::ostream& out, const board::Board& board, const board::BootRecord& boot,
               const BootReport& report) {
  out << fmt::format("Boot {} ({}): {}\n", boot.number, boot.mode, boot.ended);
  for (const std::string& event : boot.unraised_events) out << "  SMI " << event << '\n';
  PrintCalls(out, report);
  if (!MadeAccesses(report, "")) out << "  no hardware accesses\n";
  PrintWatchdog(out, board, boot.number);
  PrintOemHooks(out, boot);
  PrintPatchedTableFields(out, boot);
  if (MadeAccesses(report, "DisplayDetectDxe")) PrintDisplay(out, boot);
  PrintSetupChanges(out, boot);
  if (!report.memory_findings.empty()) {
    out << "  Memory findings:\n";
    for (const std::string& finding : report.memory_findings) out << "    " << finding << '\n';
  }
  if (!report.argument_findings.empty()) {
    out << "  Argument findings:\n";
    for (const std::string& finding : report.argument_findings) out << "    " << finding << '\n';
  }
  out << fmt::format("  Ended: {}\n", Ending(boot, report));
  for (const std::string& line : report.fault_site) out << "    " << line << '\n';
}

}  // namespace

void PrintSummary(std::ostream& out, const board::Board& board, bool sio_ignores_key) {
  std::map<int, BootReport> reports = ReportBoots(board.trace().events(), sio_ignores_key);
  for (const board::BootRecord& boot : board.boots())
    PrintBoot(out, board, boot, reports[boot.number]);
}

void PrintLastBootSummary(std::ostream& out, const board::Board& board, bool sio_ignores_key) {
  if (board.boots().empty()) return;
  const board::BootRecord& boot = board.boots().back();
  std::map<int, BootReport> reports = ReportBoots(board.trace().events(), sio_ignores_key);
  PrintBoot(out, board, boot, reports[boot.number]);
}

}  // namespace boardsim
