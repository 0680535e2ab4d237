#include "boardsim_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace boardsim::testing {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome RunProgram(const std::string& program, const std::string& arguments,
                   const std::filesystem::path& err_file) {
  std::string command = program + " " + arguments + " 2>" + err_file.string();
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, got);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = Slurp(err_file);
  return run;
}

Outcome RunBoardsim(const std::string& arguments, const std::filesystem::path& err_file) {
  return RunProgram(BOARDSIM, arguments, err_file);
}

std::filesystem::path ScratchDir(std::string_view prefix) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace boardsim::testing
