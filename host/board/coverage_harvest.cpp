#include "host/board/coverage_harvest.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "host/board/board.h"
#include "host/coverage/line_coverage.h"
#include "host/coverage/tracefile.h"

namespace board {
namespace {

bool Shipped(const std::string& name) {
  for (const auto* order : {&PeiDispatchOrder(), &DxeDispatchOrder()}) {
    if (std::find(order->begin(), order->end(), name) != order->end()) return true;
  }
  return false;
}

// Written when the process ends, so that every board of a test binary adds
// to one file.
class EnvironmentCollection {
 public:
  EnvironmentCollection(std::filesystem::path file, std::optional<std::filesystem::path> images)
      : file_(std::move(file)), images_(std::move(images)) {}
  ~EnvironmentCollection() {
    // An exception leaving a destructor would end the process, so a failure here costs only the
    // coverage file and a message.
    try {
      const coverage::Coverage coverage = coverage::CoverageOf(Wanted(code_.Snapshot()));
      if (coverage.empty()) return;
      std::ofstream out(file_);
      coverage::WriteTracefile(out, coverage);
      if (!out) std::cerr << fmt::format("cannot write coverage to {}\n", file_.string());
    } catch (const std::exception& error) {
      std::cerr << fmt::format("coverage for {} not written: {}\n", file_.string(), error.what());
    }
  }
  coverage::ExecutedCode& code() { return code_; }

 private:
  // Tests also boot copies of the images made to fail; only the build's
  // own count, when BOARDSIM_COVERAGE_IMAGES names its directory.
  coverage::ExecutedCode::Images Wanted(coverage::ExecutedCode::Images images) const {
    if (!images_) return images;
    // An image stays only if the directory two levels above its twin is the named one: /b/Mod/x
    // passes for /b. A path that can't be compared yields false, which drops the image.
    std::erase_if(images, [this](const auto& entry) {
      std::error_code error;
      return !std::filesystem::equivalent(entry.second.twin.parent_path().parent_path(), *images_,
                                          error);
    });
    return images;
  }

  std::filesystem::path file_;
  std::optional<std::filesystem::path> images_;
  coverage::ExecutedCode code_;
};

}  // namespace

void HarvestCoverage(cpu::BlockRunCounter& counter, const ImageSpace& space,
                     std::span<coverage::ExecutedCode* const> sinks) {
  const cpu::BlockRunCounter::BlockRunMap blocks = counter.TakeBlockRuns();
  if (sinks.empty() || blocks.empty()) return;
  coverage::ExecutedCode::Images images;
  for (const auto& [address, runs] : blocks) {
    const LoadedImage* image = space.ImageAt(address);
    if (image == nullptr || !image->twin_file || !Shipped(image->name)) continue;
    coverage::ImageRuns& ours = images[image->twin_file->string()];
    ours.name = image->name;
    ours.twin = *image->twin_file;
    coverage::BlockRun& block = ours.blocks[static_cast<uint32_t>(address - image->base)];
    block.size = std::max(block.size, runs.size);
    block.count += runs.count;
  }
  for (coverage::ExecutedCode* sink : sinks) sink->Add(images);
}

coverage::ExecutedCode* EnvironmentCoverage() {
  // The environment is read on the first call only. The static's destruction at normal exit writes
  // the file, so an aborted process leaves none.
  static const std::unique_ptr<EnvironmentCollection> collection =
      []() -> std::unique_ptr<EnvironmentCollection> {
    const char* dir = std::getenv("BOARDSIM_COVERAGE_DIR");
    if (dir == nullptr || *dir == '\0') return nullptr;
    const char* images = std::getenv("BOARDSIM_COVERAGE_IMAGES");
    return std::make_unique<EnvironmentCollection>(
        std::filesystem::path(dir) / fmt::format("boardsim-{}.info", getpid()),
        images != nullptr && *images != '\0' ? std::optional<std::filesystem::path>(images)
                                             : std::nullopt);
  }();
  return collection ? &collection->code() : nullptr;
}

}  // namespace board
