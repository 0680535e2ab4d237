// boardsim: runs the firmware images on the virtual board.
#include <CLI/CLI.hpp>
#include <iostream>

#include "boot_command.h"
#include "command_exit.h"
#include "faults_command.h"
#include "coverage_command.h"
#include "host/board/heap_for_many_boots.h"
#include "run_command.h"
#include "setup_command.h"
#include "sweep_command.h"
#include "tables_command.h"

// Registers every subcommand, then lets CLI11 parse the arguments; the chosen command's callback
// runs inside parse. Parse errors return 2.
int main(int argc, char** argv) {
  board::KeepFreedMemoryForNextBoot();
  CLI::App app{"boardsim: run the board's firmware images on the virtual board"};
  app.require_subcommand(1);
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
    // CLI11 derives both help requests from ParseError, so they must be caught before it.
    // Otherwise --help would be printed as an error and end with status 2.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    boardsim::PrintError(std::string(error.what()) + " (see --help)");
    return 2;
  }
  return 0;
}
