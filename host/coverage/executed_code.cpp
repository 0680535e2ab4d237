/*
 * Sums block runs per image under a mutex, so that threads can add to one total and take copies of
 * it.
 */
#include "host/coverage/executed_code.h"

#include <algorithm>

namespace board::coverage {

void MergeRuns(ExecutedCode::Images& into, const ExecutedCode::Images& runs) {
  for (const auto& [key, image] : runs) {
    ImageRuns& ours = into[key];
    ours.name = image.name;
    ours.twin = image.twin;
    for (const auto& [rva, run] : image.blocks) {
      BlockRun& block = ours.blocks[rva];
      // Runs from one start may differ in size; the longest is kept and the counts add up: sizes 4
      // and 9 run 2 and 3 times become size 9, count 5.
      block.size = std::max(block.size, run.size);
      block.count += run.count;
    }
  }
}

void ExecutedCode::Add(const Images& runs) {
  std::lock_guard lock(mutex_);
  MergeRuns(images_, runs);
}

ExecutedCode::Images ExecutedCode::Snapshot() const {
  std::lock_guard lock(mutex_);
  return images_;
}

}  // namespace board::coverage
