#include "tools/boardsim/sweep/state_difference.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace boardsim {
namespace {

std::optional<std::string> ByteDifference(const std::string& what,
                                          const std::vector<uint8_t>& baseline,
                                          const std::vector<uint8_t>& run) {
  // Most values of a sweep leave most bytes alone: equal ones compare whole.
  if (baseline == run) return std::nullopt;
  for (size_t i = 0; i < std::min(baseline.size(), run.size()); ++i) {
    if (baseline[i] != run[i]) {
      return fmt::format("{} byte {}: {:#04x} in place of {:#04x}", what, i, run[i], baseline[i]);
    }
  }
  if (baseline.size() == run.size()) return std::nullopt;
  return fmt::format("{}: {} bytes in place of {}", what, run.size(), baseline.size());
}

std::optional<std::string> RecordsDifference(const std::string& when,
                                             const board::OemRecords& baseline,
                                             const board::OemRecords& run) {
  if (auto difference =
          ByteDifference(when + ": memory record", baseline.memory_target, run.memory_target)) {
    return difference;
  }
  return ByteDifference(when + ": switch record", baseline.switch_target, run.switch_target);
}

}  // namespace

std::optional<std::string> TableByteDifference(const std::optional<board::TableBytes>& baseline,
                                               const std::optional<board::TableBytes>& run) {
  if (!baseline && !run) return std::nullopt;
  if (!run) return "no tables in place of some";
  if (!baseline) return "tables in place of none";
  if (*baseline == *run) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& [key, bytes] : *baseline) keys.insert(key);
  for (const auto& [key, bytes] : *run) keys.insert(key);
  for (const std::string& key : keys) {
    auto ours = run->find(key), theirs = baseline->find(key);
    if (ours == run->end()) return key + " missing";
    if (theirs == baseline->end()) return key + " added";
    if (auto difference = ByteDifference(key, theirs->second, ours->second)) return difference;
  }
  return std::nullopt;
}

std::optional<std::string> OemByteDifference(const std::optional<board::OemHookCall>& baseline,
                                             const std::optional<board::OemHookCall>& run) {
  if (!baseline && !run) return std::nullopt;
  if (!run || !baseline) return run ? "hooks called in place of none" : "no hooks called";
  if (auto difference = RecordsDifference("before", baseline->before, run->before)) {
    return difference;
  }
  if (auto difference = RecordsDifference("after", baseline->after, run->after)) return difference;
  if (baseline->statuses != run->statuses) return "hook statuses differ";
  return std::nullopt;
}

}  // namespace boardsim
