#include "board_bench.h"

#include <fmt/format.h>

#include <ostream>

namespace board::testing {

std::string Describe(const Access& access) {
  return fmt::format("{}.{} {:#x} = {:#x}", trace::KindName(access.kind), access.width,
                     access.where, access.value);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Access.
void PrintTo(const Access& access, std::ostream* out) {
  *out << Describe(access);
}

Access AccessOf(const trace::Event& event) {
  return {event.kind, event.width, event.port ? *event.port : event.address.value_or(0),
          event.value.value_or(0)};
}

std::vector<Access> AccessesOf(const trace::Trace& trace, const std::string& image) {
  std::vector<Access> accesses;
  for (const trace::Event& event : trace.events()) {
    if (!event.is_access() || event.image != image) continue;
    accesses.push_back(AccessOf(event));
  }
  return accesses;
}

std::vector<std::pair<std::string, uint64_t>> CallsOf(const trace::Trace& trace,
                                                      const std::string& image) {
  std::vector<std::pair<std::string, uint64_t>> calls;
  for (const trace::Event& event : trace.events()) {
    if (event.kind == trace::Kind::kCall && event.image == image) {
      // A call recorded without a status looks the same as one that returned 0.
      calls.emplace_back(event.name, event.status.value_or(0));
    }
  }
  return calls;
}

void StoreSetup(Board& board, std::vector<uint8_t> bytes) {
  board.variables().Set(u"Setup", core::guids::kSetupVariable,
                        core::Variable{kSetupAttributes, std::move(bytes)});
}

std::vector<uint8_t> SetupWith(std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                               size_t size) {
  std::vector<uint8_t> record(size, 0);
  // at() throws for an offset outside the record: with size 235 the last valid offset is 234. A
  // repeated offset keeps its last value.
  for (auto [offset, value] : bytes) record.at(offset) = value;
  return record;
}

}  // namespace board::testing
