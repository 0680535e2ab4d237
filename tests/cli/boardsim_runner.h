// Running the boardsim command as a user would, for the command-line tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace boardsim::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& path);

// Runs a program with the arguments (shell words); its standard error
// passes through err_file.
Outcome RunProgram(const std::string& program, const std::string& arguments,
                   const std::filesystem::path& err_file);
Outcome RunBoardsim(const std::string& arguments, const std::filesystem::path& err_file);

// A fresh directory for the running test, named after it.
std::filesystem::path ScratchDir(std::string_view prefix);

}  // namespace boardsim::testing
