// Counts the runs of every translated block while on, for coverage: its
// start, its size in bytes and how often it began. A block that faults
// part-way still counts whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace board::cpu {

class BlockRunCounter {
 public:
  struct BlockRuns {
    uint32_t size = 0;
    uint64_t count = 0;
  };
  using BlockRunMap = std::unordered_map<uint64_t, BlockRuns>;

  BlockRunCounter() = default;
  BlockRunCounter(const BlockRunCounter&) = delete;
  BlockRunCounter& operator=(const BlockRunCounter&) = delete;

  // A reset of the engine turns counting off.
  void CountBlockRuns(bool on);
  // The runs counted so far, which start again from none.
  BlockRunMap TakeBlockRuns();

 private:
  friend class Engine;

  // From the block hook.
  void NoteBlock(uint64_t address, uint32_t size) {
    if (counting_block_runs_) CountBlockRun(address, size);
  }
  void CountBlockRun(uint64_t address, uint32_t size) {
    CountedBlock& slot =
        recently_counted_[(address ^ (address >> 8)) & (recently_counted_.size() - 1)];
    if (slot.runs == nullptr || slot.start != address) slot = {address, &block_runs_[address]};
    slot.runs->size = std::max(slot.runs->size, size);
    ++slot.runs->count;
  }

  bool counting_block_runs_ = false;
  BlockRunMap block_runs_;
  // Blocks counted lately, by a hash of their start: most blocks run
  // again soon (loops, the same helper called over and over), and finding
  // them here spares the map's lookup.
  struct CountedBlock {
    uint64_t start = 0;
    BlockRuns* runs = nullptr;
  };
  std::array<CountedBlock, 256> recently_counted_{};
};

}  // namespace board::cpu
