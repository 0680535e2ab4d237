// --coverage FILE: the code a run executed in the shipped images, written as
// an lcov tracefile once the run is over (a fault included).
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "host/coverage/executed_code.h"
#include "tools/boardsim/cli/output_file.h"

namespace boardsim {

void AddCoverageOption(CLI::App& command, std::string& file);

class CoverageOutput {
 public:
  // Opened before the run, like every output; none when the path is empty.
  static std::unique_ptr<CoverageOutput> Open(const std::string& path);
  board::coverage::ExecutedCode& code() { return code_; }
  void Write();

 private:
  std::unique_ptr<OutputFile> file_;
  board::coverage::ExecutedCode code_;
};

}  // namespace boardsim
