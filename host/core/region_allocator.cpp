#include "host/core/region_allocator.h"

#include <algorithm>

namespace board::core {
namespace {
constexpr uint64_t kAlignment = 16;
// What a block takes up: a block of no bytes still takes one unit, as it
// did when it was handed out, so that no later block gets its address too.
uint64_t Footprint(uint64_t size) {
  return (std::max<uint64_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment;
}
}  // namespace

std::optional<uint64_t> RegionAllocator::Allocate(uint64_t size) {
  uint64_t needed = Footprint(size);
  uint64_t candidate = packed_end_;
  for (auto block = blocks_.lower_bound(packed_end_); block != blocks_.end(); ++block) {
    const auto& [start, length] = *block;
    if (start - candidate >= needed) break;
    candidate = start + Footprint(length);
  }
  if (candidate + needed > base_ + size_ || candidate + needed < candidate) return std::nullopt;
  auto block = blocks_.emplace(candidate, size).first;
  for (; block != blocks_.end() && block->first == packed_end_; ++block) {
    packed_end_ = block->first + Footprint(block->second);
  }
  return candidate;
}

bool RegionAllocator::Free(uint64_t address) {
  if (address < packed_end_) packed_end_ = address;
  return blocks_.erase(address) == 1;
}

uint64_t RegionAllocator::live_bytes() const {
  uint64_t total = 0;
  for (const auto& [start, length] : blocks_) total += length;
  return total;
}

}  // namespace board::core
