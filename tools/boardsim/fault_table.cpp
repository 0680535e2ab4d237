/*
 * Turns a finished fault sweep into a folded text table and into unfolded JSON. For the table,
 * GroupRuns folds neighbouring runs into rows, DifferingImages picks which images get a column,
 * and the cell functions word each row from its runs. Rows hold pointers into the sweep's
 * outcomes, so the sweep must stay alive and unchanged while they are used. Folding looks only at
 * neighbours and so depends on the order of the injected runs: the statuses of one call together,
 * the calls of one service in sequence.
 */
#include "fault_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "host/core/status_names.h"
#include "text_columns.h"

namespace boardsim {
namespace {

using board::core::InjectedFault;

// Limits the cells of the image columns only; findings are handed on at full length.
constexpr size_t kWidestCell = 52;

// Consecutive faults of one service by one image with the same outcome.
struct Row {
  // Never empty: GroupRuns starts each row with one run, so front() and back() may be used without
  // a check.
  std::vector<const FaultOutcome*> runs;
};

// Only for injected runs: the clean run has no fault, and dereferencing its empty optional is
// undefined.
const InjectedFault& FaultOf(const FaultOutcome* outcome) {
  return *outcome->fault;
}

// Leaves out call number and status, because the two folding passes each put their own condition
// on those.
bool SameCall(const InjectedFault& a, const InjectedFault& b) {
  return a.image == b.image && a.service == b.service;
}

// A service that answers with a pointer has no status to return, so its fault reads "null"
// whatever the status field holds.
std::string StatusName(const InjectedFault& fault) {
  return board::core::AnswerOf(fault.service) == board::core::ServiceAnswer::kPointer
             ? "null"
             : board::core::StatusText(fault.status);
}

// The statuses a row covers: "any" when it is every status of the sweep.
std::vector<std::string> StatusNames(const Row& row) {
  std::vector<std::string> names;
  for (const FaultOutcome* run : row.runs) {
    std::string name = StatusName(FaultOf(run));
    // Calls 1 and 2 folded with three statuses each are six runs but three names. Without dropping
    // the repeats, such a row would no longer match the names of call 3 in GroupRuns.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string StatusCell(const Row& row, const std::vector<uint64_t>& statuses) {
  std::vector<std::string> names = StatusNames(row);
  // In a sweep of three statuses, a row with three names prints "any" and one with two prints
  // both. A lone name is always spelled out, so a sweep of one status still shows it, and "null"
  // stays visible.
  if (names.size() == statuses.size() && names.size() > 1) return "any";
  return fmt::format("{}", fmt::join(names, ","));
}

std::string CallCell(const Row& row) {
  // The runs are in call order, so the two ends give the range: calls 2, 3 and 4 print as "#2..4".
  int first = FaultOf(row.runs.front()).on_call, last = FaultOf(row.runs.back()).on_call;
  return first == last ? fmt::format("#{}", first) : fmt::format("#{}..{}", first, last);
}

// First the statuses of one call fold, then calls whose statuses folded
// alike.
std::vector<Row> GroupRuns(const std::vector<FaultOutcome>& outcomes) {
  std::vector<Row> by_call;
  for (const FaultOutcome& outcome : outcomes) {
    if (!by_call.empty()) {
      const FaultOutcome& last = *by_call.back().runs.back();
      // Comparing with the row's last run is enough, since each earlier run was matched to its
      // neighbour in the same way.
      if (SameCall(FaultOf(&last), *outcome.fault) &&
          FaultOf(&last).on_call == outcome.fault->on_call && last.SameAs(outcome)) {
        by_call.back().runs.push_back(&outcome);
        continue;
      }
    }
    by_call.push_back({{&outcome}});
  }
  std::vector<Row> rows;
  for (Row& row : by_call) {
    if (!rows.empty()) {
      Row& last = rows.back();
      const FaultOutcome& previous = *last.runs.back();
      const FaultOutcome& next = *row.runs.front();
      // Calls fold only when they follow each other without a gap and cover the same statuses in
      // the same order. If call 1 fails alike for three statuses but call 2 splits into two and
      // one, the name lists differ and all three rows stay.
      if (SameCall(FaultOf(&previous), *next.fault) &&
          FaultOf(&previous).on_call + 1 == next.fault->on_call && previous.SameAs(next) &&
          StatusNames(row) == StatusNames(Row{{last.runs.begin(), last.runs.end()}})) {
        last.runs.insert(last.runs.end(), row.runs.begin(), row.runs.end());
        continue;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> DifferingImages(const FaultSweep& sweep) {
  std::vector<std::string> images;
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      // One injected run that differs from the clean run is enough for a column; "=" stands for no
      // difference.
      bool differs =
          std::any_of(sweep.injected.begin(), sweep.injected.end(),
                      [&](const FaultOutcome& o) { return o.Image(image).difference != "="; });
      if (differs) images.push_back(image);
    }
  }
  return images;
}

std::string Joined(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

std::string FindingsCell(const FaultOutcome& outcome) {
  return outcome.findings.empty() ? "-" : Joined(outcome.findings, "; ");
}

}  // namespace

void PrintFaultTable(std::ostream& out, const FaultSweep& sweep,
                     const std::vector<uint64_t>& statuses) {
  std::vector<std::string> images = DifferingImages(sweep);
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> header = {"image", "service", "call", "status", "ended"};
  header.insert(header.end(), images.begin(), images.end());
  header.push_back("findings");
  cells.push_back(header);
  std::vector<std::string> clean = {"(clean run)", "", "", "", Joined(sweep.clean.ended, ",")};
  for (const std::string& image : images) {
    clean.push_back(fmt::format("{} accesses", sweep.clean.Image(image).count));
  }
  clean.push_back(FindingsCell(sweep.clean));
  cells.push_back(std::move(clean));
  for (const Row& row : GroupRuns(sweep.injected)) {
    // One run can speak for the row, because folded runs share image, service, ends, findings and
    // accesses.
    const FaultOutcome& run = *row.runs.front();
    std::vector<std::string> line = {run.fault->image, run.fault->service, CallCell(row),
                                     StatusCell(row, statuses), Joined(run.ended, ",")};
    for (const std::string& image : images)
      line.push_back(Clip(run.Image(image).difference, kWidestCell));
    line.push_back(FindingsCell(run));
    cells.push_back(std::move(line));
  }
  PrintColumns(out, cells);
}

size_t RunsWithFindings(const FaultSweep& sweep) {
  // Counts runs, not findings: a run with three findings adds one.
  size_t runs = sweep.clean.findings.empty() ? 0 : 1;
  for (const FaultOutcome& outcome : sweep.injected) runs += outcome.findings.empty() ? 0 : 1;
  return runs;
}

nlohmann::ordered_json FaultSweepJson(const FaultSweep& sweep) {
  using Json = nlohmann::ordered_json;
  auto describe = [](const FaultOutcome& outcome, bool clean) {
    Json json;
    if (outcome.fault) {
      json["image"] = outcome.fault->image;
      json["service"] = outcome.fault->service;
      json["call"] = outcome.fault->on_call;
      json["status"] = StatusName(*outcome.fault);
    }
    json["ended"] = outcome.ended;
    // ordered_json keeps its members in a vector, so adding a key can move them. This reference
    // must not be used after "findings" is added below.
    Json& images = json[clean ? "accesses" : "differences"] = Json::object();
    for (const auto& [image, summary] : outcome.images) {
      if (clean) {
        images[image] = summary.count;
      } else if (summary.difference != "=") {
        // Images that behaved as in the clean run are left out, so an empty object means that no
        // image differed.
        images[image] = summary.difference;
      }
    }
    json["findings"] = outcome.findings;
    return json;
  };
  Json json;
  json["clean"] = describe(sweep.clean, true);
  json["faults"] = Json::array();
  for (const FaultOutcome& outcome : sweep.injected)
    json["faults"].push_back(describe(outcome, false));
  json["boots"] = sweep.boots;
  json["runs_with_findings"] = RunsWithFindings(sweep);
  return json;
}

}  // namespace boardsim
