/*
 * Opens one output of a run, and checks that the outputs do not compete for standard output.
 */
#include "output_file.h"

#include <fmt/format.h>

#include <iostream>

#include "usage_error.h"

namespace boardsim {

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string_view what) {
  if (path.empty()) return nullptr;
  auto out = std::make_unique<OutputFile>();
  if (path == "-") {
    // Borrowed, not owned: file_ stays null, which makes stream() fall back to this pointer.
    out->standard_ = &std::cout;
    return out;
  }
  // Opening empties an existing file at once, even if the run later fails.
  out->file_ = std::make_unique<std::ofstream>(path);
  if (!*out->file_) throw UsageError(fmt::format("cannot write {} file '{}'", what, path));
  return out;
}

void CheckStandardOutputUse(const std::vector<std::pair<std::string_view, std::string>>& outputs,
                            bool report_on_standard_output) {
  std::vector<std::string_view> to_standard;
  for (const auto& [option, path] : outputs) {
    if (path == "-") to_standard.push_back(option);
  }
  if (to_standard.empty()) return;
  // Two outputs on one stream would mix; the message names the first two, even if there are more.
  if (to_standard.size() > 1) {
    throw UsageError(fmt::format("{} and {} cannot both write to standard output", to_standard[0],
                                 to_standard[1]));
  }
  if (report_on_standard_output) {
    throw UsageError(fmt::format(
        "{} - writes to standard output, which holds the report: add --quiet", to_standard[0]));
  }
}

}  // namespace boardsim
