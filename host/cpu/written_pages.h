// The pages of one RAM range written since its memory was last as a snapshot
// has it: the rewind to that snapshot has those to put back, and no others.
#pragma once

#include <cstdint>
#include <vector>

namespace board::cpu {

class WrittenPages {
 public:
  explicit WrittenPages(uint64_t pages) : marked_(pages) {}

  void Note(uint64_t page) {
    if (marked_[page] != 0) return;
    marked_[page] = 1;
    pages_.push_back(page);
  }
  // By number, in order; the record starts again from none.
  std::vector<uint64_t> Take();
  void Clear();

 private:
  std::vector<uint8_t> marked_;  // by page number
  std::vector<uint64_t> pages_;  // as first written
};

}  // namespace board::cpu
