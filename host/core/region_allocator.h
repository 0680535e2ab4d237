// First-fit allocation of 16-byte aligned blocks inside one emulated memory
// region: the pool the firmware services hand out, and the core's own records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace board::core {

class RegionAllocator {
 public:
  RegionAllocator(uint64_t base, uint64_t size) : base_(base), size_(size) {}

  std::optional<uint64_t> Allocate(uint64_t size);
  // False when address is not the start of a live block.
  bool Free(uint64_t address);
  bool IsLive(uint64_t address) const { return blocks_.contains(address); }
  size_t live_blocks() const { return blocks_.size(); }
  uint64_t live_bytes() const;

 private:
  uint64_t base_;
  uint64_t size_;
  std::map<uint64_t, uint64_t> blocks_;  // start -> size
  // Blocks from base_ up to here follow each other without a gap, so a
  // first fit never lies below it: records that are never freed would
  // otherwise be walked past at every allocation.
  uint64_t packed_end_ = base_;
};

}  // namespace board::core
