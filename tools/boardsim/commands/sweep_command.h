// `boardsim sweep`: one run per value of a Setup field, as a table.
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddSweepCommand(CLI::App& app);

}  // namespace boardsim
