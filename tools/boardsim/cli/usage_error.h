// Bad input: the command ends with one line naming the problem and status 2.
#pragma once

#include <stdexcept>

namespace boardsim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace boardsim
