// boardsim: runs the firmware images on the virtual board.
#include <CLI/CLI.hpp>

#include "boot_command.h"

int main(int argc, char** argv) {
  CLI::App app{"boardsim: run the board's firmware images on the virtual board"};
  app.require_subcommand(1);
  boardsim::AddBootCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  return 0;
}
