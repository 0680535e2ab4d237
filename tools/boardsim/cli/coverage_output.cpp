#include "tools/boardsim/cli/coverage_output.h"

#include <fmt/format.h>

#include "host/coverage/line_coverage.h"
#include "host/coverage/tracefile.h"
#include "host/image/pe_image.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {

void AddCoverageOption(CLI::App& command, std::string& file) {
  command
      .add_option("--coverage", file,
                  "Write the lines, functions and instructions of the shipped images that the "
                  "run executed, over all its boots, as an lcov tracefile to FILE")
      ->type_name("FILE");
}

std::unique_ptr<CoverageOutput> CoverageOutput::Open(const std::string& path) {
  if (path.empty()) return nullptr;
  auto output = std::make_unique<CoverageOutput>();
  output->file_ = OutputFile::Open(path, "coverage");
  return output;
}

void CoverageOutput::Write() {
  try {
    board::coverage::WriteTracefile(**file_, board::coverage::CoverageOf(code_.Snapshot()));
  } catch (const board::image::ImageError& error) {
    throw UsageError(fmt::format("coverage: {}", error.what()));
  }
}

}  // namespace boardsim
