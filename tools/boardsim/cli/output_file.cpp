#include "tools/boardsim/cli/output_file.h"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "host/files/same_file.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string_view what) {
  if (path.empty()) return nullptr;
  auto out = std::make_unique<OutputFile>();
  if (path == "-") {
    out->standard_ = &std::cout;
    return out;
  }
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
  if (to_standard.size() > 1) {
    throw UsageError(fmt::format("{} and {} cannot both write to standard output", to_standard[0],
                                 to_standard[1]));
  }
  if (report_on_standard_output) {
    throw UsageError(fmt::format(
        "{} - writes to standard output, which holds the report: add --quiet", to_standard[0]));
  }
}

namespace {

bool OnePlace(const std::string& a, const std::string& b) {
  std::error_code error;
  auto one = std::filesystem::weakly_canonical(a, error);
  auto other = std::filesystem::weakly_canonical(b, error);
  return board::files::SameFile(a, b) || (!error && one == other);
}

bool IsFile(const std::string& path) {
  return !path.empty() && path != "-";
}

}  // namespace

void CheckOutputsApart(const std::vector<std::pair<std::string_view, std::string>>& outputs,
                       const std::vector<std::pair<std::string_view, std::string>>& inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& [option, path] = outputs[i];
    if (!IsFile(path)) continue;
    for (const auto& [input_option, input] : inputs) {
      if (IsFile(input) && OnePlace(path, input)) {
        throw UsageError(fmt::format("{} {} would replace the input of {}: write it elsewhere",
                                     option, path, input_option));
      }
    }
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (IsFile(outputs[j].second) && OnePlace(path, outputs[j].second)) {
        throw UsageError(
            fmt::format("{} and {} name the same file '{}'", option, outputs[j].first, path));
      }
    }
  }
}

}  // namespace boardsim
