// How a run's observable effects differ from a baseline run's, kept small
// whatever the run's length: per image and for the board as a whole, which
// kinds of effect differ and the first difference, named as the report
// names it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/boardsim/sweep/run_effects.h"

namespace boardsim {

struct ImageSummary {
  size_t count = 0;          // hardware accesses
  uint64_t fingerprint = 0;  // of every effect: tells runs of the same length apart
  // The kinds of effect that differ from the baseline's, of "accesses",
  // "calls", "variables", and the first difference of the first of them:
  // "accesses+calls: 44 in place of 2, from SIO dev 7 reg 0x71 (watchdog
  // control)"; "=" when none does.
  std::vector<std::string> kinds;
  std::string difference = "=";

  bool SameEffects(const ImageSummary& other) const {
    return count == other.count && fingerprint == other.fingerprint;
  }
};

struct RunSummary {
  std::map<std::string, ImageSummary> images;  // images with effects here or in the baseline
  // What the boots left behind, by kind ("Setup", "tables", "OEM records"):
  // the first difference, for the kinds that differ only.
  std::map<std::string, std::string> board;
  uint64_t board_fingerprint = 0;

  // No effects and no difference for an image not listed.
  const ImageSummary& Image(const std::string& image) const;
  bool SameEffects(const RunSummary& other) const;
};

RunSummary Summarise(const RunEffects& baseline, const RunEffects& run);

// Lines of one kind against the baseline's, as DescribeDifference tells
// accesses: "=", "1 in place of 1, from GetVariable Setup: EFI_NOT_FOUND",
// "2 fewer, from ...".
// Lines match when equal, or as a predicate given says.
using LineMatch = bool (*)(const std::string&, const std::string&);
inline bool SameLine(const std::string& a, const std::string& b) {
  return a == b;
}
std::string DescribeLineDifference(const std::vector<std::string>& baseline,
                                   const std::vector<std::string>& run, LineMatch same = SameLine);

// The kinds of effect the board-wide columns show, in their order.
const std::vector<std::string>& BoardEffectKinds();

}  // namespace boardsim
