// The debugging options of `boot` and `run`: serve gdb during one phase,
// write the symbol script for it, stop at hardware accesses.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace boardsim {

struct GdbOptions {
  std::string address;  // [HOST:]PORT; empty: no gdb
  std::string phase = "dxe";
  std::string script_file;
  std::vector<std::string> break_on;
};

void AddGdbOptions(CLI::App& command, GdbOptions& options);

}  // namespace boardsim
