// The findings of the strict host that fail a run however its report reads:
// image code that misused memory, reached outside SMRAM while an SMI ran, or
// handed a service an argument its interface does not allow.
#pragma once

#include <string>
#include <vector>

namespace boardsim {

// The exit status of boot, run and faults for a run with findings.
constexpr int kFindingsStatus = 4;

struct PlatformMisuse {
  size_t memory = 0;
  size_t violations = 0;
  size_t arguments = 0;

  size_t total() const { return memory + violations + arguments; }
  // "2 memory findings, 1 argument finding"
  std::string Text() const;
};

// Counted from the findings as FindingCollector words them.
PlatformMisuse CountMisuse(const std::vector<std::string>& findings);

}  // namespace boardsim
