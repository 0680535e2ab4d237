/*
 * Empties the record by unmarking only the pages listed, so the cost follows what was written, not
 * the range's size.
 */
#include "host/cpu/written_pages.h"

#include <algorithm>
#include <utility>

namespace board::cpu {

std::vector<uint64_t> WrittenPages::Take() {
  std::vector<uint64_t> pages = std::exchange(pages_, {});
  for (uint64_t page : pages) marked_[page] = 0;
  std::ranges::sort(pages);
  return pages;
}

void WrittenPages::Clear() {
  for (uint64_t page : pages_) marked_[page] = 0;
  pages_.clear();
}

}  // namespace board::cpu
