#include "tools/boardsim/sweep/effect_summary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "tools/boardsim/sweep/state_difference.h"

namespace boardsim {
namespace {

// Taken a word at a time, every step a bijection of the hash for the same
// word, so that runs told apart by one word stay apart: every value of a
// sweep mixes its tables' bytes, and a byte at a time was a tenth of it.
class Fingerprint {
 public:
  void Mix(uint64_t word) { hash_ = std::rotl((hash_ ^ word) * 0x100000001B3, 31); }
  void Mix(const std::string& text) {
    MixBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  void Mix(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Mix(line);
    Mix(lines.size());
  }
  void Mix(const std::vector<uint8_t>& bytes) { MixBytes(bytes.data(), bytes.size()); }
  uint64_t value() const { return hash_; }

 private:
  void MixBytes(const uint8_t* bytes, size_t size) {
    for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + at, std::min(sizeof(uint64_t), size - at));
      Mix(word);
    }
    Mix(size);
  }
  uint64_t hash_ = 0xCBF29CE484222325;
};

// Equal effects, equal fingerprints; 0 for an image that did nothing.
uint64_t ImageFingerprint(const ImageEffects& effects) {
  if (effects.accesses.size() == 0 && effects.calls.empty() && effects.variables.empty()) return 0;
  Fingerprint print;
  print.Mix(effects.accesses.Fingerprint());
  print.Mix(effects.calls);
  print.Mix(effects.variables);
  return print.value();
}

uint64_t BoardFingerprint(const RunEffects& run) {
  Fingerprint print;
  for (const BootEffects& boot : run.boots()) {
    print.Mix(boot.setup_lines);
    for (const auto* tables : {&boot.tables_published, &boot.tables}) {
      print.Mix(tables->has_value() ? 1 : 0);
      if (!*tables) continue;
      for (const auto& [key, bytes] : **tables) {
        print.Mix(key);
        print.Mix(bytes);
      }
    }
    print.Mix(boot.oem.has_value() ? 1 : 0);
    if (!boot.oem) continue;
    for (const board::OemRecords* records : {&boot.oem->before, &boot.oem->after}) {
      print.Mix(records->memory_target);
      print.Mix(records->switch_target);
    }
    for (uint64_t status : boot.oem->statuses) print.Mix(status);
  }
  return print.value();
}

ImageSummary SummariseImage(const ImageEffects& baseline, const ImageEffects& run) {
  ImageSummary summary{.count = run.accesses.size(), .fingerprint = ImageFingerprint(run)};
  std::vector<std::string> firsts;
  auto compare = [&](const char* kind, std::string difference) {
    if (difference == "=") return;
    summary.kinds.push_back(kind);
    firsts.push_back(std::move(difference));
  };
  compare("accesses", DescribeDifference(baseline.accesses, run.accesses));
  compare("calls", DescribeLineDifference(baseline.calls, run.calls, SameCall));
  compare("variables", DescribeLineDifference(baseline.variables, run.variables));
  if (!firsts.empty()) {
    summary.difference = fmt::format("{}: {}", fmt::join(summary.kinds, "+"), firsts.front());
  }
  return summary;
}

// What a boot left, line by line as the report shows it: the run's first
// line that differs, or the first run's line that it lacks.
std::optional<std::string> StateDifference(const std::vector<std::string>& baseline,
                                           const std::vector<std::string>& run) {
  for (size_t i = 0; i < run.size(); ++i) {
    if (i >= baseline.size() || baseline[i] != run[i]) return run[i];
  }
  if (run.size() == baseline.size()) return std::nullopt;
  return "no " + baseline[run.size()];
}

// The first boot whose lines or bytes of one kind differ; "boot N: " before
// it when the runs had more than one boot.
template <typename LinesOf, typename BytesDiffer>
std::optional<std::string> FirstBootDifference(const RunEffects& baseline, const RunEffects& run,
                                               LinesOf lines_of, BytesDiffer bytes_differ) {
  static const BootEffects kNone{.ended = "not booted"};
  size_t boots = std::max(baseline.boots().size(), run.boots().size());
  for (size_t i = 0; i < boots; ++i) {
    const BootEffects& theirs = i < baseline.boots().size() ? baseline.boots()[i] : kNone;
    const BootEffects& ours = i < run.boots().size() ? run.boots()[i] : kNone;
    std::string where = boots > 1 ? fmt::format("boot {}: ", i + 1) : "";
    if (auto lines = StateDifference(lines_of(theirs), lines_of(ours))) return where + *lines;
    if (auto bytes = bytes_differ(theirs, ours)) return where + *bytes;
  }
  return std::nullopt;
}

std::map<std::string, std::string> BoardDifferences(const RunEffects& baseline,
                                                    const RunEffects& run) {
  std::map<std::string, std::string> differences;
  auto none = [](const BootEffects&, const BootEffects&) { return std::optional<std::string>(); };
  if (auto setup = FirstBootDifference(
          baseline, run, [](const BootEffects& boot) { return boot.setup_lines; }, none)) {
    differences["Setup"] = *setup;
  }
  auto tables = FirstBootDifference(
      baseline, run, [](const BootEffects& boot) { return boot.table_lines; },
      [](const BootEffects& theirs, const BootEffects& ours) -> std::optional<std::string> {
        if (auto published = TableByteDifference(theirs.tables_published, ours.tables_published)) {
          return "published " + *published;
        }
        return TableByteDifference(theirs.tables, ours.tables);
      });
  if (tables) differences["tables"] = *tables;
  auto oem = FirstBootDifference(
      baseline, run, [](const BootEffects& boot) { return boot.oem_lines; },
      [](const BootEffects& theirs, const BootEffects& ours) {
        return OemByteDifference(theirs.oem, ours.oem);
      });
  if (oem) differences["OEM records"] = *oem;
  return differences;
}

// Counts the lines two sequences share from their starts (or their ends).
template <typename Iterator, typename Same>
size_t CommonLines(Iterator a, Iterator a_end, Iterator b, Iterator b_end, size_t limit,
                   Same same) {
  size_t shared = 0;
  while (a != a_end && b != b_end && shared < limit && same(*a, *b)) ++a, ++b, ++shared;
  return shared;
}

}  // namespace

std::string DescribeLineDifference(const std::vector<std::string>& baseline,
                                   const std::vector<std::string>& run, LineMatch same) {
  size_t shortest = std::min(baseline.size(), run.size());
  size_t prefix =
      CommonLines(run.begin(), run.end(), baseline.begin(), baseline.end(), shortest, same);
  if (prefix == run.size() && prefix == baseline.size()) return "=";
  size_t suffix = CommonLines(run.rbegin(), run.rend(), baseline.rbegin(), baseline.rend(),
                              shortest - prefix, same);
  size_t added = run.size() - prefix - suffix;
  size_t removed = baseline.size() - prefix - suffix;
  if (added == 0) return fmt::format("{} fewer, from {}", removed, baseline[prefix]);
  return fmt::format("{} in place of {}, from {}", added, removed, run[prefix]);
}

const ImageSummary& RunSummary::Image(const std::string& image) const {
  static const ImageSummary kNone;
  auto found = images.find(image);
  return found == images.end() ? kNone : found->second;
}

bool RunSummary::SameEffects(const RunSummary& other) const {
  if (board_fingerprint != other.board_fingerprint) return false;
  for (const auto* summary : {this, &other}) {
    for (const auto& [image, effects] : summary->images) {
      if (!Image(image).SameEffects(other.Image(image))) return false;
    }
  }
  return true;
}

RunSummary Summarise(const RunEffects& baseline, const RunEffects& run) {
  static const ImageEffects kNone;
  RunSummary summary{.board = BoardDifferences(baseline, run),
                     .board_fingerprint = BoardFingerprint(run)};
  std::set<std::string> images;
  for (const auto& [image, effects] : run.images()) images.insert(image);
  for (const auto& [image, effects] : baseline.images()) images.insert(image);
  for (const std::string& image : images) {
    auto ours = run.images().find(image);
    auto theirs = baseline.images().find(image);
    summary.images[image] =
        SummariseImage(theirs != baseline.images().end() ? theirs->second : kNone,
                       ours != run.images().end() ? ours->second : kNone);
  }
  return summary;
}

const std::vector<std::string>& BoardEffectKinds() {
  static const std::vector<std::string> kinds = {"Setup", "tables", "OEM records"};
  return kinds;
}

}  // namespace boardsim
