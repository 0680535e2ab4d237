// `boardsim boot`: one run of the board with a chosen "Setup".
#pragma once

#include <CLI/CLI.hpp>

namespace boardsim {

void AddBootCommand(CLI::App& app);

}  // namespace boardsim
