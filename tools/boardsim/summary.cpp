#include "summary.h"

#include <fmt/format.h>

#include <map>
#include <ostream>
#include <vector>

#include "table_fields.h"

namespace boardsim {
namespace {

constexpr size_t kShownAccesses = 12;

std::string StatusText(uint64_t status) {
  if (status == 0) return "EFI_SUCCESS";
  return fmt::format("{:#x}", status);
}

std::string AccessText(const board::trace::Event& event) {
  using board::trace::Kind;
  std::string where = event.port ? fmt::format("port {:#04x}", *event.port)
                                 : fmt::format("{:#010x}", event.address.value_or(0));
  std::string_view verb =
      event.kind == Kind::kIoIn || event.kind == Kind::kMmioRead || event.kind == Kind::kPciRead
          ? "read "
          : "write";
  return fmt::format("{} {:<12} {:>2}-bit  {:#0{}x}", verb, where, event.width,
                     event.value.value_or(0), event.width / 4 + 2);
}

// Runs of the same access (a pause of POST codes, say) show as one line.
void PrintImage(std::ostream& out, const std::string& image,
                const std::vector<board::trace::Event>& accesses) {
  out << fmt::format("    {}: {} hardware accesses\n", image, accesses.size());
  size_t shown = 0;
  size_t i = 0;
  for (; i < accesses.size() && shown < kShownAccesses; ++shown) {
    std::string text = AccessText(accesses[i]);
    size_t run = 1;
    while (i + run < accesses.size() && AccessText(accesses[i + run]) == text) ++run;
    out << "      " << text << (run > 1 ? fmt::format("  x{}", run) : "") << '\n';
    i += run;
  }
  if (i < accesses.size()) {
    out << fmt::format("      ... {} more in the trace\n", accesses.size() - i);
  }
}

void PrintEntries(std::ostream& out, const board::BootRecord& boot) {
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      auto status = boot.entry_status.find(image);
      if (status == boot.entry_status.end()) continue;
      out << fmt::format("  {} entry returned {}\n", image, StatusText(status->second));
    }
  }
}

// The timeline covers all boots of the board, so steps of other boots are skipped. The heading
// waits for the first step that matches, which keeps it out of a boot without any.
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

std::string OemFields(const board::OemRecords& records) {
  const auto& memory = records.memory_target;
  std::string timing;
  for (size_t i = 52; i <= 60; ++i) timing += fmt::format("{}{}", i == 52 ? "" : " ", memory[i]);
  // The clock is a 16-bit number with its low byte first: bytes 0x20 and 0x03 at 48 and 49 give
  // 0x0320, printed as 800 MHz. The timing list is the nine bytes from 52 to 60.
  return fmt::format("clock {} MHz, timing [{}], switch {}", memory[48] | (memory[49] << 8), timing,
                     records.switch_target[41]);
}

void PrintOemHooks(std::ostream& out, const board::BootRecord& boot) {
  if (!boot.oem_hooks) return;
  out << "  OEM hook caller's records:\n";
  out << "    before: " << OemFields(boot.oem_hooks->before) << '\n';
  out << "    after:  " << OemFields(boot.oem_hooks->after) << '\n';
}

// Each SMI of the operating system's phase, with the writes its handlers made.
void PrintSmis(std::ostream& out, const board::Board& board, int boot) {
  const board::trace::Event* smi = nullptr;
  for (const auto& event : board.trace().events()) {
    if (event.boot != boot) continue;
    if (event.kind == board::trace::Kind::kCall && event.name.starts_with("SMI ")) {
      smi = &event;
      out << fmt::format("  {}:\n", event.name);
    } else if (smi != nullptr && event.is_access()) {
      out << "    " << event.image << ": " << AccessText(event) << '\n';
    } else if (smi != nullptr && event.kind == board::trace::Kind::kViolation) {
      out << fmt::format("    VIOLATION by {}: {} at {:#x}\n", event.image, event.name,
                         event.address.value_or(0));
    }
  }
}

// What the display detection decided, from the flag before and after.
void PrintDisplay(std::ostream& out, const board::BootRecord& boot) {
  constexpr size_t kFlag = 262;
  auto flag = [](const std::optional<std::vector<uint8_t>>& setup) -> std::string {
    // A Setup that is absent or too short to hold the flag gives "-", which keeps it apart from a
    // stored 0.
    return setup && setup->size() > kFlag ? std::to_string((*setup)[kFlag]) : "-";
  };
  std::string before = flag(boot.setup_before), after = flag(boot.setup_after);
  bool changed = before != after;
  // A changed flag counts as found only when it became 1; an unchanged one counts when it was
  // already there and not 0. So 0 -> 1 and 1 -> 1 are found, while 1 -> 0, 0 -> 0 and - -> - are
  // not.
  bool found = changed ? after == "1" : before != "-" && before != "0";
  out << fmt::format("  Display: {}, flag {} -> {}, {}\n", found ? "found" : "not found", before,
                     after, boot.ended == "reset" ? "reset" : "no reset");
}

}  // namespace

void PrintSummary(std::ostream& out, const board::Board& board) {
  for (const board::BootRecord& boot : board.boots()) {
    out << fmt::format("Boot {} ({}): {}\n", boot.number, boot.mode, boot.ended);
    PrintEntries(out, boot);
    PrintWatchdog(out, board, boot.number);
    PrintOemHooks(out, boot);
    PrintPatchedTableFields(out, boot);
    PrintSmis(out, board, boot.number);
    std::map<std::string, std::vector<board::trace::Event>> by_image;
    for (const auto& event : board.trace().events()) {
      if (event.boot == boot.number && event.is_access()) by_image[event.image].push_back(event);
    }
    if (by_image.contains("DisplayDetectDxe")) PrintDisplay(out, boot);
    if (by_image.empty()) out << "  no hardware accesses\n";
    for (const auto& [image, accesses] : by_image) PrintImage(out, image, accesses);
  }
}

}  // namespace boardsim
