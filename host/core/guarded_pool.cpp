#include "host/core/guarded_pool.h"

#include <algorithm>

namespace board::core {

GuardedPool::GuardedPool(cpu::Processor& processor, cpu::AccessWatchers& watchers, uint64_t base,
                         uint64_t size)
    : processor_(processor), base_(base), size_(size), space_(base, size) {
  processor_.MapRam(base, size);
  watchers.WatchRange(base, size, true);
}

std::optional<uint64_t> GuardedPool::Allocate(uint64_t size) {
  if (size > size_) return std::nullopt;
  uint64_t reserved = kPoolGuardSize + size + kPoolGuardSize;
  auto guard = space_.Allocate(reserved);
  if (!guard) return std::nullopt;
  // The allocator rounds blocks up to 16 bytes: the trailing guard takes the
  // rounding too.
  uint64_t end_of_guard = *guard + (reserved + 15) / 16 * 16;
  uint64_t start = *guard + kPoolGuardSize;
  // Poisoned before the block is known, so that the fill counts as unwritten.
  std::vector<uint8_t> fill(end_of_guard - *guard, kPoolGuard);
  std::fill_n(fill.begin() + kPoolGuardSize, size, kPoolPoison);
  processor_.Write(*guard, fill);
  blocks_.emplace(*guard, Block{.start = start,
                                .size = size,
                                .end_of_guard = end_of_guard,
                                .written = std::vector<bool>(size, false)});
  return start;
}

GuardedPool::FreeResult GuardedPool::Free(uint64_t address) {
  auto found = blocks_.find(address - kPoolGuardSize);
  if (address < kPoolGuardSize || found == blocks_.end()) return FreeResult::kNotABlock;
  Block& block = found->second;
  if (block.freed) return FreeResult::kAlreadyFreed;
  block.freed = true;
  processor_.Write(block.start, std::vector<uint8_t>(block.size, kPoolFreed));
  return FreeResult::kFreed;
}

bool GuardedPool::IsLive(uint64_t address) const {
  auto found = blocks_.find(address - kPoolGuardSize);
  return found != blocks_.end() && !found->second.freed;
}

size_t GuardedPool::live_blocks() const {
  return std::ranges::count_if(blocks_, [](const auto& entry) { return !entry.second.freed; });
}

uint64_t GuardedPool::live_bytes() const {
  uint64_t total = 0;
  for (const auto& [guard, block] : blocks_) total += block.freed ? 0 : block.size;
  return total;
}

const GuardedPool::Block* GuardedPool::Find(uint64_t address) const {
  // The last block that begins at or before address is the only candidate, since blocks do not
  // overlap.
  auto after = blocks_.upper_bound(address);
  if (after == blocks_.begin()) return nullptr;
  const Block& block = std::prev(after)->second;
  return address < block.end_of_guard ? &block : nullptr;
}

GuardedPool::Block* GuardedPool::Find(uint64_t address) {
  return const_cast<Block*>(std::as_const(*this).Find(address));
}

std::optional<uint64_t> GuardedPool::BlockAround(uint64_t address) const {
  const Block* block = Find(address);
  return block != nullptr ? std::optional(block->start) : std::nullopt;
}

bool GuardedPool::Holds(uint64_t address, uint64_t size) const {
  const Block* block = Find(address);
  return block != nullptr && !block->freed && address >= block->start &&
         address - block->start + size <= block->size;
}

std::optional<std::string_view> GuardedPool::Check(cpu::Access access, uint64_t address, int size) {
  Block* block = Find(address);
  // Past a block's end the next access may start in no block at all.
  if (block == nullptr) return "out_of_bounds";
  if (block->freed) return "use_after_free";
  uint64_t first = address, last = address + static_cast<uint64_t>(size) - 1;
  if (first < block->start || last >= block->start + block->size) return "out_of_bounds";
  uint64_t offset = first - block->start;
  if (access == cpu::Access::kWrite) {
    std::fill_n(block->written.begin() + static_cast<ptrdiff_t>(offset), size, true);
    return std::nullopt;
  }
  for (int i = 0; i < size; ++i) {
    if (!block->written[offset + static_cast<uint64_t>(i)]) return "uninitialised_read";
  }
  return std::nullopt;
}

void GuardedPool::NoteHostWrite(uint64_t address, uint64_t size) {
  if (!Contains(address)) return;
  uint64_t end = address + size;
  // The blocks that may overlap: the one around address and those after it.
  auto next = blocks_.upper_bound(address);
  if (next != blocks_.begin()) --next;
  for (; next != blocks_.end() && next->first < end; ++next) {
    Block& block = next->second;
    if (block.freed) continue;
    // Clipped to the data, so bytes that land in a guard mark nothing. If the range misses the
    // data, begin is not below stop and the loop does not run.
    uint64_t begin = std::max(address, block.start);
    uint64_t stop = std::min(end, block.start + block.size);
    for (uint64_t byte = begin; byte < stop; ++byte) block.written[byte - block.start] = true;
  }
}

}  // namespace board::core
