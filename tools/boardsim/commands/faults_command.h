// `boardsim faults`: every service call of a scenario failed in turn.
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddFaultsCommand(CLI::App& app);

}  // namespace boardsim
