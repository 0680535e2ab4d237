#include "tools/boardsim/faults/platform_misuse.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace boardsim {

std::string PlatformMisuse::Text() const {
  std::vector<std::string> parts;
  auto add = [&parts](size_t count, std::string_view what) {
    if (count != 0) parts.push_back(fmt::format("{} {}{}", count, what, count == 1 ? "" : "s"));
  };
  add(memory, "memory finding");
  add(violations, "SMRAM violation");
  add(arguments, "argument finding");
  return fmt::format("{}", fmt::join(parts, ", "));
}

PlatformMisuse CountMisuse(const std::vector<std::string>& findings) {
  PlatformMisuse misuse;
  for (const std::string& finding : findings) {
    if (finding.starts_with("memory: ")) ++misuse.memory;
    if (finding.starts_with("SMRAM violation")) ++misuse.violations;
    if (finding.starts_with("argument: ")) ++misuse.arguments;
  }
  return misuse;
}

}  // namespace boardsim
