// The scenario's settings as command-line options, for `boot` and `sweep`.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "tools/boardsim/scenario/scenario.h"

namespace boardsim {

// The options as parsed; a few are written differently from the scenario.
struct ScenarioOptions {
  Scenario scenario;
  std::optional<std::string> oem_init;  // "memory=HEX,switch=HEX", either part optional

  // The scenario the options give; UsageError for a malformed --oem-init.
  Scenario Take() const;
};

void AddScenarioOptions(CLI::App& command, ScenarioOptions& options);
// Only the options that choose "Setup" (--set, --setup, --no-setup), for a
// command that runs no boot.
void AddSetupOptions(CLI::App& command, Scenario& scenario);

// Names a bad value by the option that gave it.
std::string OptionLabel(const Scenario& scenario, ScenarioPart part, size_t index);

// The Setup fields with offsets and readers, for a command's help.
std::string SetupFieldList();

}  // namespace boardsim
