// The code each image ran, as block runs by RVA, gathered from the engines
// of many boots (and of many boards at once, in a sweep).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace board::coverage {

struct BlockRun {
  uint32_t size = 0;
  uint64_t count = 0;
};

struct ImageRuns {
  std::string name;                               // the module's
  std::filesystem::path twin;                     // the unstripped image that names the code
  std::unordered_map<uint32_t, BlockRun> blocks;  // by RVA of the block's start
};

class ExecutedCode {
 public:
  // By twin path: modules of one name from two builds (a test's spoiled
  // copy, say) name different code.
  using Images = std::map<std::string, ImageRuns>;

  // Safe to call from several threads.
  void Add(const Images& runs);
  Images Snapshot() const;

 private:
  mutable std::mutex mutex_;
  Images images_;
};

void MergeRuns(ExecutedCode::Images& into, const ExecutedCode::Images& runs);

}  // namespace board::coverage
