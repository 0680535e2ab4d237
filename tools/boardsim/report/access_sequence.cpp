#include "tools/boardsim/report/access_sequence.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "tools/boardsim/report/change_line.h"
#include "tools/boardsim/report/decoded_access.h"

namespace boardsim {
namespace {

using board::trace::Kind;

// Walks two sequences in step, from their starts or from their ends, and
// counts the accesses they share before they part (at most limit).
template <typename RunIterator>
size_t CommonRun(RunIterator a, RunIterator a_end, RunIterator b, RunIterator b_end, size_t limit) {
  size_t shared = 0;
  size_t a_left = a != a_end ? a->repeats : 0;
  size_t b_left = b != b_end ? b->repeats : 0;
  while (a != a_end && b != b_end && shared < limit && a->access == b->access) {
    size_t step = std::min({a_left, b_left, limit - shared});
    shared += step;
    a_left -= step;
    b_left -= step;
    if (a_left == 0 && ++a != a_end) a_left = a->repeats;
    if (b_left == 0 && ++b != b_end) b_left = b->repeats;
  }
  return shared;
}

}  // namespace

Access Access::Of(const board::trace::Event& event) {
  return {event.kind, event.port.value_or(event.address.value_or(0)), event.value.value_or(0),
          event.width};
}

std::string ShortAccess(const Access& access) {
  std::string value = Hex(access.value, access.width);
  switch (access.kind) {
    case Kind::kIoOut:
      return fmt::format("{:#x}<-{}", access.where, value);
    case Kind::kIoIn:
      return fmt::format("{:#x}->{}", access.where, value);
    case Kind::kMmioWrite:
      return fmt::format("[{:#x}]<-{}", access.where, value);
    case Kind::kMmioRead:
      return fmt::format("[{:#x}]->{}", access.where, value);
    case Kind::kPciWrite:
      return fmt::format("pci {:#x}<-{}", access.where, value);
    case Kind::kPciRead:
      return fmt::format("pci {:#x}->{}", access.where, value);
    default:
      return std::string(board::trace::KindName(access.kind));
  }
}

void AccessSequence::Add(const Access& access) {
  if (runs_.empty() || !(runs_.back().access == access)) runs_.push_back({access, 0});
  ++runs_.back().repeats;
  ++size_;
}

const Access& AccessSequence::At(size_t index) const {
  for (const Run& run : runs_) {
    if (index < run.repeats) return run.access;
    index -= run.repeats;
  }
  throw std::out_of_range("access beyond the sequence");
}

// FNV-1a over every run; runs are merged as they come, so the same accesses
// always make the same runs.
uint64_t AccessSequence::Fingerprint() const {
  if (runs_.empty()) return 0;
  uint64_t hash = 0xCBF29CE484222325;
  auto mix = [&hash](uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (word >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3;
    }
  };
  for (const Run& run : runs_) {
    mix(static_cast<uint64_t>(run.access.kind));
    mix(static_cast<uint64_t>(run.access.width));
    mix(run.access.where);
    mix(run.access.value);
    mix(run.repeats);
  }
  return hash;
}

std::string DescribeDifference(const AccessSequence& baseline, const AccessSequence& run) {
  const auto& a = run.runs();
  const auto& b = baseline.runs();
  size_t shortest = std::min(run.size(), baseline.size());
  size_t prefix = CommonRun(a.begin(), a.end(), b.begin(), b.end(), shortest);
  if (prefix == run.size() && prefix == baseline.size()) return "=";
  size_t suffix = CommonRun(a.rbegin(), a.rend(), b.rbegin(), b.rend(), shortest - prefix);
  size_t added = run.size() - prefix - suffix;
  size_t removed = baseline.size() - prefix - suffix;
  if (added == 0) {
    return fmt::format("{} fewer, from {}", removed, DecodedAccess(baseline, prefix));
  }
  return fmt::format("{} in place of {}, from {}", added, removed, DecodedAccess(run, prefix));
}

}  // namespace boardsim
