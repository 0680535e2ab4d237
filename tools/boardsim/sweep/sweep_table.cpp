#include "tools/boardsim/sweep/sweep_table.h"
#include "tools/boardsim/report/text_columns.h"
#include "tools/boardsim/sweep/sweep_hint.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace boardsim {
namespace {

// Wide enough for a decoded register with its name and a value.
constexpr size_t kWidestCell = 90;

struct Row {
  std::vector<const SweepOutcome*> runs;  // the same outcome, in value order
};

std::vector<Row> GroupRuns(const std::vector<SweepOutcome>& outcomes) {
  std::vector<Row> rows;
  for (const SweepOutcome& outcome : outcomes) {
    if (!rows.empty() && rows.back().runs.back()->SameAs(outcome)) {
      rows.back().runs.push_back(&outcome);
    } else {
      rows.push_back({{&outcome}});
    }
  }
  return rows;
}

std::string ValuesText(const Row& row) {
  if (row.runs.size() == 1) return std::to_string(row.runs.front()->value);
  return fmt::format("{}..{} ({})", row.runs.front()->value, row.runs.back()->value,
                     row.runs.size());
}

// Modules that do something different in any run, in the order they ran.
std::vector<std::string> DifferingImages(const std::vector<SweepOutcome>& outcomes) {
  std::vector<std::string> images;
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      bool differs = std::any_of(outcomes.begin(), outcomes.end(), [&](const SweepOutcome& o) {
        return o.Image(image).difference != "=";
      });
      if (differs) images.push_back(image);
    }
  }
  return images;
}

// Kinds of what the boots left behind that differ in any run.
std::vector<std::string> DifferingBoardKinds(const std::vector<SweepOutcome>& outcomes) {
  std::vector<std::string> kinds;
  for (const std::string& kind : BoardEffectKinds()) {
    bool differs = std::any_of(outcomes.begin(), outcomes.end(), [&](const SweepOutcome& o) {
      return o.effects.board.contains(kind);
    });
    if (differs) kinds.push_back(kind);
  }
  return kinds;
}

std::string BoardCell(const SweepOutcome& run, const std::string& kind) {
  auto found = run.effects.board.find(kind);
  return found == run.effects.board.end() ? "=" : Clip(found->second, kWidestCell);
}

std::string Ended(const SweepOutcome& outcome) {
  std::string text;
  for (const std::string& ended : outcome.ended) text += (text.empty() ? "" : ",") + ended;
  return text;
}

}  // namespace

void PrintSweepTable(std::ostream& out, const std::string& field,
                     const std::vector<SweepOutcome>& outcomes) {
  if (outcomes.empty()) return;
  const SweepOutcome& baseline = outcomes.front();
  std::vector<std::string> images = DifferingImages(outcomes);
  std::vector<std::string> kinds = DifferingBoardKinds(outcomes);
  bool faults = std::any_of(outcomes.begin(), outcomes.end(),
                            [](const SweepOutcome& outcome) { return !outcome.fault.empty(); });
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> header = {field, "ended"};
  header.insert(header.end(), images.begin(), images.end());
  header.insert(header.end(), kinds.begin(), kinds.end());
  if (faults) header.push_back("fault");
  cells.push_back(header);
  for (const Row& row : GroupRuns(outcomes)) {
    const SweepOutcome& run = *row.runs.front();
    std::vector<std::string> line = {ValuesText(row), Ended(run)};
    for (const std::string& image : images) {
      const ImageSummary& summary = run.Image(image);
      line.push_back(&run == &baseline ? fmt::format("{} accesses", summary.count)
                                       : Clip(summary.difference, kWidestCell));
    }
    for (const std::string& kind : kinds) {
      line.push_back(&run == &baseline ? "" : BoardCell(run, kind));
    }
    if (faults) line.push_back(run.fault);
    cells.push_back(std::move(line));
  }
  PrintColumns(out, cells);
  bool same_ends = std::all_of(outcomes.begin(), outcomes.end(), [&](const SweepOutcome& o) {
    return o.ended == baseline.ended && o.fault == baseline.fault;
  });
  if (!images.empty() || !kinds.empty() || !same_ends) return;
  for (const std::string& line : NoEffectLines(field, baseline)) out << line << '\n';
}

}  // namespace boardsim
