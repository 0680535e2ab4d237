#include "host/core/region_allocator.h"

namespace board::core {
namespace {
constexpr uint64_t kAlignment = 16;
uint64_t Rounded(uint64_t size) {
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}
}  // namespace

std::optional<uint64_t> RegionAllocator::Allocate(uint64_t size) {
  uint64_t needed = Rounded(size == 0 ? 1 : size);
  uint64_t candidate = base_;
  for (const auto& [start, length] : blocks_) {
    if (start - candidate >= needed) break;
    candidate = start + Rounded(length);
  }
  if (candidate + needed > base_ + size_ || candidate + needed < candidate) return std::nullopt;
  blocks_.emplace(candidate, size);
  return candidate;
}

bool RegionAllocator::Free(uint64_t address) {
  return blocks_.erase(address) == 1;
}

uint64_t RegionAllocator::live_bytes() const {
  uint64_t total = 0;
  for (const auto& [start, length] : blocks_) total += length;
  return total;
}

}  // namespace board::core
