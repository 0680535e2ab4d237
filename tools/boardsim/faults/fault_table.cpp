#include "tools/boardsim/faults/fault_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "host/core/status_names.h"
#include "tools/boardsim/report/text_columns.h"

namespace boardsim {
namespace {

using board::core::InjectedFault;

constexpr size_t kWidestCell = 72;

// Consecutive faults of one service by one image with the same outcome.
struct Row {
  std::vector<const FaultOutcome*> runs;
};

const InjectedFault& FaultOf(const FaultOutcome* outcome) {
  return *outcome->fault;
}

bool SameCall(const InjectedFault& a, const InjectedFault& b) {
  return a.image == b.image && a.service == b.service;
}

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
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string StatusCell(const Row& row, const std::vector<uint64_t>& statuses) {
  std::vector<std::string> names = StatusNames(row);
  if (names.size() == statuses.size() && names.size() > 1) return "any";
  return fmt::format("{}", fmt::join(names, ","));
}

std::string CallCell(const Row& row) {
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

// Every module and record that did something else than in the clean run,
// modules in dispatch order, each with the kinds of effect that differ.
std::vector<std::string> Differences(const FaultOutcome& run) {
  std::vector<std::string> differences;
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      const ImageSummary& summary = run.Image(image);
      if (summary.difference != "=") differences.push_back(image + " " + summary.difference);
    }
  }
  for (const std::string& kind : BoardEffectKinds()) {
    auto found = run.effects.board.find(kind);
    if (found != run.effects.board.end()) differences.push_back(kind + ": " + found->second);
  }
  return differences;
}

// The first difference, and how many more there are: one column however
// many modules a fault sets off, so that the table stays readable.
std::string DifferenceCell(const FaultOutcome& run) {
  std::vector<std::string> differences = Differences(run);
  if (differences.empty()) return "=";
  std::string more =
      differences.size() == 1 ? "" : fmt::format(" (+{} more)", differences.size() - 1);
  return Clip(differences.front(), kWidestCell - more.size()) + more;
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
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"image", "service", "call", "status", "ended", "differs", "findings"});
  cells.push_back(
      {"(clean run)", "", "", "", Joined(sweep.clean.ended, ","), "", FindingsCell(sweep.clean)});
  for (const Row& row : GroupRuns(sweep.injected)) {
    const FaultOutcome& run = *row.runs.front();
    cells.push_back({run.fault->image, run.fault->service, CallCell(row), StatusCell(row, statuses),
                     Joined(run.ended, ","), DifferenceCell(run), FindingsCell(run)});
  }
  PrintColumns(out, cells);
}

size_t RunsWithFindings(const FaultSweep& sweep) {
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
    Json& images = json[clean ? "accesses" : "differences"] = Json::object();
    for (const auto& [image, summary] : outcome.effects.images) {
      if (clean) {
        images[image] = summary.count;
      } else if (summary.difference != "=") {
        images[image] = summary.difference;
      }
    }
    if (!clean && !outcome.effects.board.empty()) json["board"] = outcome.effects.board;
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
