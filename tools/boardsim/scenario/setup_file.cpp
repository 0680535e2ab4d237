#include "tools/boardsim/scenario/setup_file.h"

#include <fmt/format.h>

#include "host/files/regular_file.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {

std::vector<uint8_t> ReadSetupFile(const std::string& path) {
  try {
    return board::files::ReadRegularFile(path, kMaxSetupFileSize);
  } catch (const board::files::FileError& error) {
    throw UsageError(fmt::format("cannot read Setup file '{}': {}", path, error.what()));
  }
}

}  // namespace boardsim
