// boardsim: runs the firmware images on the virtual board.
#include <CLI/CLI.hpp>
#include <iostream>

#include "host/board/heap_for_many_boots.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/commands/boot_command.h"
#include "tools/boardsim/commands/coverage_command.h"
#include "tools/boardsim/commands/faults_command.h"
#include "tools/boardsim/commands/run_command.h"
#include "tools/boardsim/commands/setup_command.h"
#include "tools/boardsim/commands/sweep_command.h"
#include "tools/boardsim/commands/tables_command.h"
#include "tools/version/version.h"

int main(int argc, char** argv) {
  board::KeepFreedMemoryForNextBoot();
  CLI::App app{"boardsim: run the board's firmware images on the virtual board"};
  app.set_version_flag("--version", build_version::VersionText("boardsim"),
                       "Print the commit and the date of the build, and exit");
  // At most one command; --version stands alone, so the lack of one is
  // checked after the parse.
  app.require_subcommand(0, 1);
  boardsim::AddBootCommand(app);
  boardsim::AddRunCommand(app);
  boardsim::AddTablesCommand(app);
  boardsim::AddSetupCommand(app);
  boardsim::AddSweepCommand(app);
  boardsim::AddFaultsCommand(app);
  boardsim::AddCoverageCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    boardsim::PrintError(std::string(error.what()) + " (see --help)");
    return 2;
  }
  if (app.get_subcommands().empty()) {
    boardsim::PrintError("A subcommand is required (see --help)");
    return 2;
  }
  return 0;
}
