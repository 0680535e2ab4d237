// `boardsim coverage FILE...`: tracefiles merged, and per image what ran of
// it and what never did.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>

#include "host/coverage/tracefile.h"

namespace boardsim {

void AddCoverageCommand(CLI::App& app);

// Per image: instructions run of all, functions never entered, source lines
// never run as file:line ranges.
void PrintCoverageSummary(std::ostream& out, const board::coverage::Coverage& coverage);

}  // namespace boardsim
