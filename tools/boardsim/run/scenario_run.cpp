#include "tools/boardsim/run/scenario_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/board/module_fault.h"
#include "host/board/timeline.h"
#include "host/core/variable_store_file.h"
#include "host/files/regular_file.h"
#include "host/files/replacement_file.h"
#include "host/image/pe_image.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/coverage_output.h"
#include "tools/boardsim/cli/fault_message.h"
#include "tools/boardsim/cli/output_file.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/faults/fault_findings.h"
#include "tools/boardsim/faults/platform_misuse.h"
#include "tools/boardsim/report/summary.h"
#include "tools/boardsim/report/timeline_names.h"
#include "tools/boardsim/run/gdb_run.h"
#include "tools/boardsim/scenario/fault_delivery.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim {
namespace {

// A store file a few hundred runs could fill; anything larger is not one.
constexpr uint64_t kMaxStoreFileSize = 4 << 20;

}  // namespace

// The store the run starts from: empty when the file is not there yet. A file
// that is there but not read whole and right stops the run before it starts,
// so that it is never written back in a wrong form.
board::core::VariableStore LoadVariables(const std::string& path) {
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return {};
  try {
    return board::core::StoreFromJson(board::files::ReadRegularText(path, kMaxStoreFileSize));
  } catch (const std::exception& error) {
    throw UsageError(fmt::format("variables file '{}': {}", path, error.what()));
  }
}

namespace {

// Opened before the boot, like the other outputs, so that a store that cannot
// be written costs no run; it replaces the old file only once it is whole.
std::unique_ptr<board::files::ReplacementFile> OpenVariablesOutput(const std::string& path) {
  if (path.empty()) return nullptr;
  try {
    return std::make_unique<board::files::ReplacementFile>(path);
  } catch (const board::files::FileError& error) {
    throw UsageError(fmt::format("cannot write variables file '{}': {}", path, error.what()));
  }
}

// A scenario that carries its store starts from it; a variables file would
// start it from another, and writing that file back would lose the one run.
board::core::VariableStore StartingStore(const Scenario& scenario, const RunOutputs& outputs) {
  if (!scenario.variables) return LoadVariables(outputs.variables_file);
  if (!outputs.variables_file.empty()) {
    throw UsageError(
        "the scenario carries the variable store it starts from: run it without --variables");
  }
  return *scenario.variables;
}

// What --save-scenario writes: the scenario, and the store the run started
// from when it did not start from an empty one by default, so that `run`
// repeats the run.
Scenario ScenarioToSave(const Scenario& scenario, const board::core::VariableStore& stored,
                        const RunOutputs& outputs) {
  Scenario saved = scenario;
  if (scenario.variables || !outputs.variables_file.empty()) saved.variables = stored;
  return saved;
}

// Every expectation is looked for, in order, so that a failing run lists all
// that are missing at once; one found out of order is missing too.
bool CheckExpectations(const std::vector<std::string>& expect, const std::string& report,
                       bool show_count) {
  size_t from = 0;
  size_t met = 0;
  for (const std::string& text : expect) {
    size_t found = report.find(text, from);
    if (found == std::string::npos) {
      bool earlier = report.find(text) != std::string::npos;
      PrintError(fmt::format("the report lacks \"{}\"{}", text,
                             earlier ? " after the lines expected before it" : ""));
      continue;
    }
    ++met;
    from = found + text.size();
  }
  if (expect.empty()) return true;
  // The count ends the report, met or not; what is missing went to standard
  // error above, and a quiet run says the count there.
  std::string count = fmt::format("{} of {} expectations met", met, expect.size());
  if (show_count) {
    std::cout << count << '\n';
  } else if (met != expect.size()) {
    PrintError(count);
  }
  return met == expect.size();
}

// Misuse that the board let pass, said on the report's last line and on
// standard error: kFindingsStatus, or 0 when the user asked for the report
// alone.
int MisuseStatus(const PlatformMisuse& misuse, const RunOutputs& outputs, bool show) {
  if (misuse.total() == 0) return 0;
  if (outputs.allow_findings) {
    if (show) std::cout << fmt::format("{}, allowed by --allow-findings\n", misuse.Text());
    return 0;
  }
  std::string line = fmt::format("{}: exit status {} (--allow-findings to report them only)",
                                 misuse.Text(), kFindingsStatus);
  if (show) std::cout << line << '\n';
  PrintError(line);
  return kFindingsStatus;
}

}  // namespace

std::string ExitStatusHelp() {
  return "Exit status: 0 done; 1 the report lacks what the scenario expects; 2 bad input; 3 a "
         "module's code faulted; 4 image code misused memory, SMRAM or a service's arguments "
         "(--allow-findings: 0).\n\n";
}

void AddRunOutputOptions(CLI::App& command, RunOutputs& outputs) {
  command.add_option("--trace", outputs.trace_file, "Write the access trace as JSON Lines to FILE")
      ->type_name("FILE");
  command.add_option("--state-out", outputs.state_file, "Write the board's state as JSON to FILE")
      ->type_name("FILE");
  command
      .add_option("--timeline", outputs.timeline_file,
                  "Write the run as Chrome trace-event JSON to FILE, for Perfetto's UI or "
                  "Chromium's trace viewer (time is the trace's event order, 1 ms an event)")
      ->type_name("FILE");
  command
      .add_option("--variables", outputs.variables_file,
                  "Keep the non-volatile variable store in FILE (read if present, replaced whole "
                  "after the run)")
      ->type_name("FILE");
  command
      .add_option("--save-scenario", outputs.save_scenario_file,
                  "Write this run's scenario to FILE, for `boardsim run`")
      ->type_name("FILE");
  AddCoverageOption(command, outputs.coverage_file);
  command.add_flag("--quiet", outputs.quiet, "Print nothing but errors");
  command.add_flag("--allow-findings", outputs.allow_findings,
                   "End with status 0 despite memory findings, SMRAM violations and argument "
                   "findings (they are reported all the same)");
  command.add_flag("--json", outputs.json, "Print the board's state as JSON instead of the report");
  AddImageOptions(command, outputs.images);
  AddGdbOptions(command, outputs.gdb);
}

int RunScenario(const Scenario& scenario, const PartLabel& label, const RunOutputs& outputs) {
  ResolvedScenario resolved = Resolve(scenario, label);
  CheckImageDirectory(outputs.images.image_dir);
  resolved.options.image_dir = outputs.images.image_dir;
  resolved.options.instruction_budget = outputs.images.instruction_budget;
  CheckStandardOutputUse({{"--save-scenario", outputs.save_scenario_file},
                          {"--trace", outputs.trace_file},
                          {"--state-out", outputs.state_file},
                          {"--timeline", outputs.timeline_file},
                          {"--coverage", outputs.coverage_file},
                          {"--gdb-script", outputs.gdb.script_file}},
                         outputs.json || !outputs.quiet);
  // The variables file is read and replaced by design; every other output
  // must leave the inputs and the other outputs alone.
  CheckOutputsApart(
      {{"--save-scenario", outputs.save_scenario_file},
       {"--trace", outputs.trace_file},
       {"--state-out", outputs.state_file},
       {"--timeline", outputs.timeline_file},
       {"--coverage", outputs.coverage_file},
       {"--gdb-script", outputs.gdb.script_file},
       {"--variables", outputs.variables_file}},
      {{"--setup", scenario.setup_file.value_or("")}, {"the scenario", outputs.scenario_file}});
  board::core::VariableStore stored = StartingStore(scenario, outputs);
  auto variables_out = OpenVariablesOutput(outputs.variables_file);
  auto saved_out = OutputFile::Open(outputs.save_scenario_file, "scenario");
  if (saved_out)
    **saved_out << ScenarioToJson(ScenarioToSave(scenario, stored, outputs)).dump(2) << '\n';
  auto trace_out = OutputFile::Open(outputs.trace_file, "trace");
  auto state_out = OutputFile::Open(outputs.state_file, "state");
  auto timeline_out = OutputFile::Open(outputs.timeline_file, "timeline");
  auto coverage_out = CoverageOutput::Open(outputs.coverage_file);
  if (coverage_out) resolved.options.coverage = &coverage_out->code();
  std::unique_ptr<GdbRun> gdb = GdbRun::Prepare(outputs.gdb, resolved, stored);

  // Only the timeline needs every event of the run at its end: otherwise each
  // boot is reported as it ends and the trace goes to its file as it comes,
  // so that a long run's memory stays flat.
  bool whole_run = !outputs.timeline_file.empty();
  resolved.options.keep_history = whole_run;
  board::Board board(resolved.options);
  board.variables() = std::move(stored);
  PrepareBoard(resolved, board);
  // Judged as `boardsim faults` and the fuzz targets judge a run, so that a
  // finding saved as a scenario shows here again.
  FindingCollector findings(board);
  board.SetTraceListener([&findings, out = trace_out ? &trace_out->stream()
                                                     : nullptr](const board::trace::Event& event) {
    if (out != nullptr) *out << ToJson(event) << '\n';
    if (!event.is_access()) findings.See(event);
  });
  if (gdb) board.SetWatcher(&gdb->watcher());
  std::optional<board::ModuleFault> fault;
  std::ostringstream report;
  // Only a report that is printed or checked is worth its formatting.
  const bool reported = (!outputs.quiet && !outputs.json) || !scenario.expect.empty();
  const bool sio_ignores_key = std::any_of(
      resolved.device_faults.begin(), resolved.device_faults.end(),
      [](const DeviceFault& fault) { return fault.kind == DeviceFault::Kind::kSioIgnoresKey; });
  auto after_boot = [&] {
    if (!whole_run && reported) PrintLastBootSummary(report, board, sio_ignores_key);
    findings.AfterBoot(board);
  };
  try {
    fault = RunBoots(resolved, board, after_boot);
  } catch (const board::image::ImageError& error) {
    throw UsageError(error.what());
  }
  if (gdb) gdb->Close();
  if (whole_run && reported) PrintSummary(report, board, sio_ignores_key);
  findings.AfterRun(board, fault);
  if (!findings.findings().empty()) {
    report << "Findings:\n";
    for (const std::string& finding : findings.findings()) report << "  " << finding << '\n';
  }
  std::vector<std::string> undelivered = UndeliveredFaults(board);
  for (const std::string& line : undelivered) report << "Fault not delivered: " << line << '\n';
  if (outputs.json) {
    std::cout << board.State().dump(2) << '\n';
  } else if (!outputs.quiet) {
    std::cout << report.str();
  }
  if (state_out) **state_out << board.State().dump(2) << '\n';
  if (timeline_out) board::WriteTimeline(**timeline_out, board, ReportAccessNamer());
  if (coverage_out) coverage_out->Write();
  if (variables_out) variables_out->Commit(board::core::StoreToJson(board.variables()));
  if (fault) {
    PrintFault(*fault);
    return 3;
  }
  const bool show = !outputs.quiet && !outputs.json;
  if (!CheckExpectations(scenario.expect, report.str(), show)) return 1;
  // A module that misuses memory or hands a service what its interface does
  // not allow fails on a strict platform, whatever the report shows.
  if (int status = MisuseStatus(CountMisuse(findings.findings()), outputs, show)) return status;
  if (undelivered.empty()) return 0;
  // A scenario that checks itself fails when its fault tested nothing.
  if (!scenario.expect.empty()) {
    PrintError(undelivered.front());
    return 1;
  }
  for (const std::string& line : undelivered) PrintError("warning: " + line);
  return 0;
}

}  // namespace boardsim
