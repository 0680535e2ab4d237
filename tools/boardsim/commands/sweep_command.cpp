#include "tools/boardsim/commands/sweep_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "host/board/setup_record.h"
#include "tools/boardsim/cli/comma_list.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/coverage_output.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/device_fault.h"
#include "tools/boardsim/scenario/scenario_options.h"
#include "tools/boardsim/sweep/sweep.h"
#include "tools/boardsim/sweep/sweep_json.h"
#include "tools/boardsim/sweep/sweep_table.h"

namespace boardsim {
namespace {

struct SweepArguments {
  std::vector<std::string> fields;
  std::string values = "all";
  int jobs = 1;
  bool json = false;
  ImageOptions images;
  std::string coverage_file;
  ScenarioOptions scenario;
};

// "all" (0 to 255) or a comma-separated list of bytes, none of them empty.
std::vector<uint8_t> ParseValues(const std::string& text) {
  std::vector<uint8_t> values;
  if (text == "all") {
    for (int value = 0; value <= 0xFF; ++value) values.push_back(static_cast<uint8_t>(value));
    return values;
  }
  for (std::string_view part : SplitCommas(text)) {
    try {
      values.push_back(static_cast<uint8_t>(board::ParseNumber(part, 0xFF)));
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("--values {}: {}", text, error.what()));
    }
  }
  return values;
}

// A sweep whose runs faulted has not shown what the field does: it says so
// and ends with the status of a module's fault.
int FaultStatus(const std::string& field, const std::vector<SweepOutcome>& outcomes) {
  auto faulted = [](const SweepOutcome& outcome) { return !outcome.fault.empty(); };
  auto first = std::find_if(outcomes.begin(), outcomes.end(), faulted);
  if (first == outcomes.end()) return 0;
  PrintError(fmt::format("{} of {} runs ended in a module's fault; the first, with {}={}: {}",
                         std::count_if(outcomes.begin(), outcomes.end(), faulted), outcomes.size(),
                         field, first->value, first->fault));
  return 3;
}

void WarnOfUndeliveredFaults(const std::string& field, const std::vector<SweepOutcome>& outcomes) {
  auto missed = [](const SweepOutcome& outcome) { return !outcome.undelivered.empty(); };
  auto first = std::find_if(outcomes.begin(), outcomes.end(), missed);
  if (first == outcomes.end()) return;
  PrintError(fmt::format("warning: in {} of {} runs, the first with {}={}: {}",
                         std::count_if(outcomes.begin(), outcomes.end(), missed), outcomes.size(),
                         field, first->value, first->undelivered.front()));
}

// A bar on a terminal; nothing when standard error goes to a file.
std::function<void(size_t)> ProgressBar(size_t total) {
  if (::isatty(STDERR_FILENO) == 0) return [](size_t) {};
  return [total](size_t done) {
    constexpr size_t kWidth = 40;
    size_t filled = done * kWidth / total;
    std::cerr << fmt::format("\r[{}{}] {}/{}", std::string(filled, '#'),
                             std::string(kWidth - filled, ' '), done, total)
              << (done == total ? "\r\033[K" : "") << std::flush;
  };
}

// The fields named, each checked before any boot; "all" alone stands for
// every field the modules read.
std::vector<std::string> FieldsToSweep(const std::vector<std::string>& named,
                                       const std::vector<uint8_t>& record) {
  std::vector<std::string> fields = named;
  if (named.size() == 1 && named.front() == "all") {
    fields.clear();
    for (const board::SetupField& field : board::SetupFields()) fields.push_back(field.name);
  }
  for (const std::string& field : fields) {
    std::vector<uint8_t> copy = record;
    try {
      board::ApplySetupAssignment(copy, field + "=0");
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("sweep {}: {}", field, error.what()));
    }
  }
  return fields;
}

// Prints the field's table, or adds its JSON to json_out; 3 when any run
// faulted, else 0.
int SweepField(const ResolvedScenario& resolved, const std::string& field,
               const std::vector<uint8_t>& values, int jobs, nlohmann::ordered_json* json_out) {
  auto started = std::chrono::steady_clock::now();
  std::vector<SweepOutcome> outcomes;
  try {
    outcomes = RunSweep(resolved, field, values, jobs, ProgressBar(values.size()));
  } catch (const board::image::ImageError& error) {
    throw UsageError(error.what());
  }
  if (json_out != nullptr) {
    json_out->push_back(SweepJson(field, outcomes));
    return FaultStatus(field, outcomes);
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  size_t boots = 0;
  for (const SweepOutcome& outcome : outcomes) boots += outcome.ended.size();
  std::cout << fmt::format(
      "{} over {} values, {} boots in {:.2f} s ({:.0f} boots/s, {} job{}); "
      "each module's cell shows what differs from the run with {}\n",
      field, values.size(), boots, took.count(), boots / took.count(), jobs, jobs == 1 ? "" : "s",
      values.front());
  PrintSweepTable(std::cout, field, outcomes);
  WarnOfUndeliveredFaults(field, outcomes);
  return FaultStatus(field, outcomes);
}

int RunSweepCommand(const SweepArguments& args) {
  Scenario scenario = args.scenario.Take();
  auto label = [&scenario](ScenarioPart part, size_t index) {
    return OptionLabel(scenario, part, index);
  };
  ResolvedScenario resolved = Resolve(scenario, label);
  if (!resolved.setup) throw UsageError("sweep: there is no Setup to sweep a field of");
  std::vector<uint8_t> values = ParseValues(args.values);
  std::vector<std::string> fields = FieldsToSweep(args.fields, *resolved.setup);
  CheckImageDirectory(args.images.image_dir);
  resolved.options.image_dir = args.images.image_dir;
  resolved.options.instruction_budget = args.images.instruction_budget;
  // The table goes to standard output; the tracefile cannot share it.
  if (args.coverage_file == "-") throw UsageError("sweep: --coverage needs a file, not -");
  auto coverage_out = CoverageOutput::Open(args.coverage_file);
  if (coverage_out) resolved.options.coverage = &coverage_out->code();
  int status = 0;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0 && !args.json) std::cout << '\n';
    status = std::max(
        status, SweepField(resolved, fields[i], values, args.jobs, args.json ? &json : nullptr));
  }
  if (coverage_out) coverage_out->Write();
  if (args.json) std::cout << json.dump(2) << '\n';
  return status;
}

}  // namespace

void AddSweepCommand(CLI::App& app) {
  auto args = std::make_shared<SweepArguments>();
  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "Boot once per value of each Setup field named and show what each module did differently");
  sweep
      ->add_option("FIELD", args->fields,
                   "Setup field names or byte offsets, one table each; all: every field in use")
      ->required();
  sweep->add_option("--values", args->values, "Comma-separated values, or all (0 to 255)")
      ->type_name("LIST|all")
      ->capture_default_str();
  sweep->add_option("--jobs", args->jobs, "Runs at a time, 1 to 64")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""))
      ->capture_default_str();
  sweep->add_flag("--json", args->json,
                  "Print every run as JSON (an array with one object per field) instead of "
                  "the tables");
  AddImageOptions(*sweep, args->images);
  AddCoverageOption(*sweep, args->coverage_file);
  AddScenarioOptions(*sweep, args->scenario);
  sweep->footer(SetupFieldList() + DeviceFaultForms());
  sweep->callback([args]() { ExitWith([&] { return RunSweepCommand(*args); }); });
}

}  // namespace boardsim
