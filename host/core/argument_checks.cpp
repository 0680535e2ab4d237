#include "host/core/argument_checks.h"

#include <fmt/format.h>

#include "host/cpu/memory_map.h"

namespace board::core {
namespace {

constexpr int kLongestName = 1024;
// More than any record a module hands a service; the guest space is 4 GiB.
constexpr uint64_t kLargestArgument = 0x10000000;
constexpr uint64_t kLongestPath = 4096;
constexpr uint8_t kEndType = 0x7F, kEndAlternativeType = 0xFF, kEndSubType = 0xFF;

}  // namespace

ArgumentChecks::ArgumentChecks(const cpu::Processor& processor, const cpu::ServiceStubs& stubs,
                               trace::Recorder& recorder)
    : processor_(processor), stubs_(stubs), recorder_(recorder) {}

bool ArgumentChecks::Readable(uint64_t address, uint64_t size) const {
  if (size == 0) return true;
  if (size > kLargestArgument) return false;
  uint64_t last = address + size - 1;
  if (last < address) return false;
  for (uint64_t page = address & ~(cpu::kPageSize - 1); page <= last; page += cpu::kPageSize) {
    if (!processor_.IsMapped(page < address ? address : page)) return false;
  }
  return !stubs_.InStubPage(address) && !stubs_.InStubPage(last);
}

bool ArgumentChecks::Writable(uint64_t address, uint64_t size) const {
  if (!Readable(address, size) || processor_.InMmio(address, size)) return false;
  return rules_ == nullptr || rules_->Writable(address, size);
}

void ArgumentChecks::Report(const cpu::ServiceCall& call, std::string_view what, uint64_t value,
                            std::string_view problem) {
  trace::Event event{.kind = trace::Kind::kArgument,
                     .name = fmt::format("{} {}: {}", call.name(), what, problem)};
  event.address = value;
  event.decoded.push_back({.key = "service", .text = std::string(call.name())});
  event.decoded.push_back({.key = "argument", .text = std::string(what)});
  recorder_.Record(std::move(event));
}

bool ArgumentChecks::Same(const cpu::ServiceCall& call, int index, uint64_t expected,
                          std::string_view what) {
  uint64_t value = call.Arg(index);
  if (value == expected) return true;
  Report(call, what, value, fmt::format("{:#x} where {:#x} was handed out", value, expected));
  return false;
}

bool ArgumentChecks::Input(const cpu::ServiceCall& call, int index, uint64_t size,
                           std::string_view what) {
  uint64_t value = call.Arg(index);
  if (value == 0) {
    Report(call, what, value, "null");
    return false;
  }
  if (Readable(value, size)) return true;
  Report(call, what, value, fmt::format("{:#x} does not hold {} readable bytes", value, size));
  return false;
}

bool ArgumentChecks::Output(const cpu::ServiceCall& call, int index, uint64_t size,
                            std::string_view what, bool optional) {
  uint64_t value = call.Arg(index);
  if (value == 0) {
    if (optional) return true;
    Report(call, what, value, "null");
    return false;
  }
  if (Writable(value, size)) return true;
  Report(call, what, value, fmt::format("{:#x} does not hold {} writable bytes", value, size));
  return false;
}

bool ArgumentChecks::Name(const cpu::ServiceCall& call, int index, std::string_view what) {
  uint64_t value = call.Arg(index);
  if (!Input(call, index, 2, what)) return false;
  for (int i = 0; i < kLongestName; ++i) {
    uint64_t at = value + 2 * static_cast<uint64_t>(i);
    if (!Readable(at, 2)) break;
    if (processor_.ReadU16(at) == 0) return true;
  }
  Report(call, what, value, "no terminating null in readable memory");
  return false;
}

std::optional<uint64_t> ArgumentChecks::DevicePath(const cpu::ServiceCall& call, int index,
                                                   std::string_view what) {
  uint64_t path = call.Arg(index);
  if (!Input(call, index, 4, what)) return std::nullopt;
  for (uint64_t offset = 0; offset < kLongestPath;) {
    if (!Readable(path + offset, 4)) break;
    auto header = processor_.Read(path + offset, 4);
    uint64_t length = header[2] | uint64_t{header[3]} << 8;
    bool end =
        (header[0] == kEndType || header[0] == kEndAlternativeType) && header[1] == kEndSubType;
    if (end && length == 4) return offset + 4;
    if (length < 4 || end || !Readable(path + offset, length)) {
      Report(call, what, path, fmt::format("malformed node at offset {}", offset));
      return std::nullopt;
    }
    offset += length;
  }
  Report(call, what, path, "no end node in readable memory");
  return std::nullopt;
}

}  // namespace board::core
