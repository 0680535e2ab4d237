#include "tools/boardsim/sweep/sweep_hint.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/board/setup_record.h"
#include "tools/boardsim/cli/comma_list.h"

namespace boardsim {
namespace {

constexpr std::string_view kSmmReader = "SleepHandlerSmm";

// The modules that read the field, named or given by its offset.
std::vector<std::string> Readers(const std::string& field) {
  for (const board::SetupField& known : board::SetupFields()) {
    if (known.name != field && std::to_string(known.offset) != field) continue;
    std::vector<std::string> readers;
    for (std::string_view reader : SplitCommas(known.readers)) {
      size_t start = reader.find_first_not_of(' ');
      readers.emplace_back(reader.substr(start == std::string_view::npos ? 0 : start));
    }
    return readers;
  }
  return {};
}

bool Ran(const SweepOutcome& run, const std::string& image) {
  return std::find(run.entered.begin(), run.entered.end(), image) != run.entered.end();
}

}  // namespace

std::vector<std::string> NoEffectLines(const std::string& field, const SweepOutcome& baseline) {
  std::vector<std::string> lines = {
      "No effect in this scenario: every module did the same for every value."};
  for (const std::string& reader : Readers(field)) {
    if (!Ran(baseline, reader)) {
      lines.push_back(fmt::format(
          "{} reads {} and did not run here (not loaded, or no DXE phase on an S3 resume).", reader,
          field));
    } else if (reader == kSmmReader && baseline.smis == 0) {
      lines.push_back(
          fmt::format("{} reads {} in its SMI handlers and no SMI was raised: add --event s3 "
                      "(or s4, s5, power-button).",
                      reader, field));
    }
  }
  return lines;
}

}  // namespace boardsim
