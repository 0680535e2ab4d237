#include "tools/version/version.h"

#include <fmt/format.h>

namespace build_version {

// In the stamp that the build writes.
extern const char kCommit[];
extern const char kDate[];

std::string VersionText(std::string_view tool) {
  return fmt::format("{} built from commit {} on {}", tool, kCommit, kDate);
}

}  // namespace build_version
