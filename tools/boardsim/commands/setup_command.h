// `boardsim setup`: reading and editing "Setup" records kept in files.
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddSetupCommand(CLI::App& app);

}  // namespace boardsim
