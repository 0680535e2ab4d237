#include "command_exit.h"

#include <cstdlib>
#include <iostream>

#include "usage_error.h"

namespace boardsim {

void ExitWith(const std::function<int()>& body) {
  try {
    std::exit(body());
  } catch (const UsageError& error) {
    std::cerr << "boardsim: " << error.what() << '\n';
    std::exit(2);
  } catch (const std::exception& error) {
    std::cerr << "boardsim: the run failed: " << error.what() << '\n';
    std::exit(1);
  }
}

}  // namespace boardsim
