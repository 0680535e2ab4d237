/*
 * Adds the `run` subcommand, whose callback loads a scenario file and runs it with the chosen
 * outputs inside ExitWith.
 */
#include "run_command.h"

#include <memory>
#include <string>

#include "command_exit.h"
#include "scenario_file.h"
#include "scenario_run.h"

namespace boardsim {
namespace {

struct RunArguments {
  std::string scenario_file;
  RunOutputs outputs;
};

}  // namespace

void AddRunCommand(CLI::App& app) {
  // The options write into these arguments at parse time and the callback reads them later, both
  // after this function has returned; the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<RunArguments>();
  CLI::App* run = app.add_subcommand(
      "run", "Run the scenario in a JSON file (as `boot --save-scenario` writes it)");
  run->add_option("SCENARIO", args->scenario_file, "The scenario file")->required();
  AddRunOutputOptions(*run, args->outputs);
  run->callback([args]() {
    ExitWith([&] {
      Scenario scenario = LoadScenario(args->scenario_file);
      auto label = [&](ScenarioPart part, size_t index) {
        return args->scenario_file + ": " + ScenarioJsonPath(scenario, part, index);
      };
      return RunScenario(scenario, label, args->outputs);
    });
  });
}

}  // namespace boardsim
