// Running a scenario on the board and writing what the user asked for.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/run/gdb_options.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim {

// Where a run's results go; shared by `boot` and `run`.
struct RunOutputs {
  ImageOptions images;
  std::string trace_file;
  std::string state_file;
  std::string timeline_file;
  std::string variables_file;
  std::string save_scenario_file;
  std::string coverage_file;
  // The scenario file the run came from, if any: no output may replace it.
  std::string scenario_file;
  bool quiet = false;
  bool json = false;
  // Report memory findings, SMRAM violations and argument findings without
  // failing the run for them.
  bool allow_findings = false;
  GdbOptions gdb;
};

void AddRunOutputOptions(CLI::App& command, RunOutputs& outputs);

// What boot's and run's help says of their exit statuses.
std::string ExitStatusHelp();

// The store a variables file holds: empty when the file is not there yet;
// UsageError for one that is there but cannot be read whole and right.
board::core::VariableStore LoadVariables(const std::string& path);

// Exit status: 0; 1 when the report lacks what the scenario expects; 2 for
// bad input (UsageError, reported by the caller); 3 when a module's code
// faulted; 4 (kFindingsStatus) when image code misused memory, SMRAM or a
// service's arguments, unless allow_findings. Faults, missing expectations
// and findings are reported here, after the output files are written.
int RunScenario(const Scenario& scenario, const PartLabel& label, const RunOutputs& outputs);

}  // namespace boardsim
