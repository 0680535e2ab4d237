#include "tools/boardsim/commands/run_command.h"

#include <memory>
#include <optional>
#include <string>

#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/run/scenario_run.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim {
namespace {

struct RunArguments {
  std::string scenario_file;
  std::optional<std::string> host;
  RunOutputs outputs;
};

}  // namespace

void AddRunCommand(CLI::App& app) {
  auto args = std::make_shared<RunArguments>();
  CLI::App* run = app.add_subcommand(
      "run", "Run the scenario in a JSON file (as `boot --save-scenario` writes it)");
  run->add_option("SCENARIO", args->scenario_file, "The scenario file")->required();
  run->add_option("--host", args->host,
                  "Run under this host profile (strict, classic, modern) instead of the "
                  "scenario's own")
      ->type_name("PROFILE");
  AddRunOutputOptions(*run, args->outputs);
  run->footer(ExitStatusHelp());
  run->callback([args]() {
    ExitWith([&] {
      Scenario scenario = LoadScenario(args->scenario_file);
      if (args->host) scenario.host = *args->host;
      auto label = [&](ScenarioPart part, size_t index) {
        if (part == ScenarioPart::kHost && args->host) return "--host " + *args->host;
        return args->scenario_file + ": " + ScenarioJsonPath(scenario, part, index);
      };
      RunOutputs outputs = args->outputs;
      outputs.scenario_file = args->scenario_file;
      return RunScenario(scenario, label, outputs);
    });
  });
}

}  // namespace boardsim
