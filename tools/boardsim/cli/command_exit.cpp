#include "tools/boardsim/cli/command_exit.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {

std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line += fmt::format("\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
  return line;
}

void PrintError(std::string_view message) {
  std::cerr << "boardsim: " << OneLine(message) << '\n';
}

void ExitWith(const std::function<int()>& body) {
  try {
    std::exit(body());
  } catch (const UsageError& error) {
    PrintError(error.what());
    std::exit(2);
  } catch (const std::exception& error) {
    PrintError(fmt::format("the run failed: {}", error.what()));
    std::exit(1);
  }
}

}  // namespace boardsim
