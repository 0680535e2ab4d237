// `boardsim run`: a run described by a scenario file.
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddRunCommand(CLI::App& app);

}  // namespace boardsim
