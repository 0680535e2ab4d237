#include "bus_log.h"

#include <fmt/format.h>

#include <regex>
#include <string>

namespace firmware::testing {
namespace {

constexpr uint64_t kSuperIoIndex = 0x2E, kSuperIoData = 0x2F;
constexpr uint64_t kAcpiIoFirst = 0x800, kAcpiIoLast = 0x82F;
constexpr uint64_t kAcpiMmioBase = 0xFED80000, kAcpiMmioSize = 0x1000;

bool BoardPort(uint64_t port) {
  return port == kSuperIoIndex || port == kSuperIoData ||
         (port >= kAcpiIoFirst && port <= kAcpiIoLast);
}

bool BoardMemory(uint64_t address) {
  return address >= kAcpiMmioBase && address < kAcpiMmioBase + kAcpiMmioSize;
}

uint64_t Masked(uint64_t value, int width) {
  return width >= 64 ? value : value & ((uint64_t{1} << width) - 1);
}

}  // namespace

void PrintTo(const BusAccess& access, std::ostream* out) {
  static constexpr const char* kNames[] = {"in", "out", "read", "write"};
  *out << fmt::format("{} {:#x}/{}", kNames[static_cast<int>(access.kind)], access.address,
                      access.width);
  if (access.value) *out << fmt::format(" = {:#x}", *access.value);
}

std::vector<std::vector<BusAccess>> BusAccessesPerMark(std::string_view log) {
  // The memory core's trace: "memory_region_ops_write cpu 0 mr 0x... addr
  // 0x824 value 0xf7ff size 2 name 'io'"; 'io' is the port space itself,
  // where accesses that no device claims end up. Its log of an access that
  // nothing decodes: "Invalid write at addr 0xFED803BB, size 1, region
  // '(null)', reason: rejected".
  static const std::regex kTraced(
      R"(memory_region_ops_(read|write) cpu \d+ mr 0x[0-9a-f]+ addr (0x[0-9a-f]+) value (0x[0-9a-f]+) size (\d+) name '([^']*)')");
  static const std::regex kRejected(
      R"(Invalid (read|write) at addr (0x[0-9A-Fa-f]+), size (\d+), region '\(null\)', reason: rejected)");
  std::vector<std::vector<BusAccess>> marks;
  std::vector<BusAccess> current;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view text = log.substr(start, end - start);
    start = end + 1;
    // Most of the log is other devices' traffic; the patterns are costly.
    if (text.find("name 'io'") == std::string_view::npos &&
        text.find("isa-debugcon") == std::string_view::npos &&
        text.find("Invalid ") == std::string_view::npos) {
      continue;
    }
    const std::string line(text);
    std::smatch match;
    if (std::regex_search(line, match, kTraced)) {
      const bool write = match[1] == "write";
      const uint64_t address = std::stoull(match[2], nullptr, 16);
      const int width = std::stoi(match[4]) * 8;
      const std::string region = match[5];
      if (region == "isa-debugcon" && write) {
        marks.push_back(std::move(current));
        current.clear();
      } else if (region == "io" && BoardPort(address)) {
        current.push_back({write ? BusAccess::Kind::kIoOut : BusAccess::Kind::kIoIn, address, width,
                           Masked(std::stoull(match[3], nullptr, 16), width)});
      }
    } else if (std::regex_search(line, match, kRejected)) {
      const uint64_t address = std::stoull(match[2], nullptr, 16);
      if (!BoardMemory(address)) continue;
      current.push_back(
          {match[1] == "write" ? BusAccess::Kind::kMmioWrite : BusAccess::Kind::kMmioRead, address,
           std::stoi(match[3]) * 8, std::nullopt});
    }
  }
  return marks;
}

}  // namespace firmware::testing
