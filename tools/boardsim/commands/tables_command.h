// `boardsim tables`: the board table set as BoardTablePei publishes it.
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddTablesCommand(CLI::App& app);

}  // namespace boardsim
