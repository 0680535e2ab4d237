#include "summary.h"

#include <fmt/format.h>

#include <map>
#include <ostream>
#include <vector>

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

void PrintImage(std::ostream& out, const std::string& image,
                const std::vector<board::trace::Event>& accesses) {
  out << fmt::format("    {}: {} hardware accesses\n", image, accesses.size());
  for (size_t i = 0; i < accesses.size() && i < kShownAccesses; ++i) {
    out << "      " << AccessText(accesses[i]) << '\n';
  }
  if (accesses.size() > kShownAccesses) {
    out << fmt::format("      ... {} more in the trace\n", accesses.size() - kShownAccesses);
  }
}

}  // namespace

void PrintSummary(std::ostream& out, const board::Board& board) {
  for (const board::BootRecord& boot : board.boots()) {
    out << fmt::format("Boot {} ({}): {}\n", boot.number, boot.mode, boot.ended);
    for (const auto& [image, status] : boot.entry_status) {
      out << fmt::format("  {} entry returned {}\n", image, StatusText(status));
    }
    std::map<std::string, std::vector<board::trace::Event>> by_image;
    for (const auto& event : board.trace().events()) {
      if (event.boot == boot.number && event.is_access()) by_image[event.image].push_back(event);
    }
    if (by_image.empty()) out << "  no hardware accesses\n";
    for (const auto& [image, accesses] : by_image) PrintImage(out, image, accesses);
  }
}

}  // namespace boardsim
