// Runs boardsim with its gdb stub and Debian's gdb in batch mode against it,
// as a user does in two shells.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace boardsim::testing {

struct DebugRun {
  int boardsim_status = -1;
  std::string boardsim_out;
  std::string boardsim_err;
  std::string gdb_out;  // gdb's standard output and error together
};

// Starts `boardsim ARGUMENTS --gdb 127.0.0.1:0 --gdb-script DIR/g.gdb`,
// waits until it listens (the port it reports), runs `gdb -batch -x
// DIR/g.gdb -ex 'target remote ...'` with the commands, and waits for both.
DebugRun RunWithGdb(const std::string& arguments, const std::vector<std::string>& gdb_commands,
                    const std::filesystem::path& dir);

// boardsim alone, for a run to compare with.
int RunBoardsim(const std::string& arguments, const std::filesystem::path& dir);

std::string Slurp(const std::filesystem::path& path);
std::filesystem::path ScratchDir();

}  // namespace boardsim::testing
