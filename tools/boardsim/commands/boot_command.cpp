#include "tools/boardsim/commands/boot_command.h"

#include <memory>

#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/run/scenario_run.h"
#include "tools/boardsim/scenario/device_fault.h"
#include "tools/boardsim/scenario/scenario_options.h"

namespace boardsim {
namespace {

struct BootArguments {
  ScenarioOptions scenario;
  RunOutputs outputs;
};

}  // namespace

void AddBootCommand(CLI::App& app) {
  auto args = std::make_shared<BootArguments>();
  CLI::App* boot =
      app.add_subcommand("boot", "Boot the board once and summarise what each module did");
  AddScenarioOptions(*boot, args->scenario);
  AddRunOutputOptions(*boot, args->outputs);
  boot->footer(ExitStatusHelp() + SetupFieldList() + DeviceFaultForms());
  boot->callback([args]() {
    ExitWith([&] {
      Scenario scenario = args->scenario.Take();
      auto label = [&scenario](ScenarioPart part, size_t index) {
        return OptionLabel(scenario, part, index);
      };
      return RunScenario(scenario, label, args->outputs);
    });
  });
}

}  // namespace boardsim
