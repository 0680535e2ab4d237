// Where a run writes one of its outputs: a file, or standard output for "-".
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class OutputFile {
 public:
  // Opened before the boot, so that a bad path costs no run; none when the
  // path is empty.
  static std::unique_ptr<OutputFile> Open(const std::string& path, std::string_view what);
  std::ostream& stream() { return file_ ? *file_ : *standard_; }
  std::ostream& operator*() { return stream(); }

 private:
  std::unique_ptr<std::ofstream> file_;
  std::ostream* standard_ = nullptr;
};

// Standard output holds the report unless the run is quiet, and can take one
// output file at most; a usage error otherwise.
void CheckStandardOutputUse(const std::vector<std::pair<std::string_view, std::string>>& outputs,
                            bool report_on_standard_output);

// No output may replace one of the run's inputs or another output: each
// pair is an option and its path, empty for none. A usage error names both.
void CheckOutputsApart(const std::vector<std::pair<std::string_view, std::string>>& outputs,
                       const std::vector<std::pair<std::string_view, std::string>>& inputs);

}  // namespace boardsim
