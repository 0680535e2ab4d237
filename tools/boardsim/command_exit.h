// How a command ends: its status, and one line on standard error when it
// could not do its work.
#pragma once

#include <functional>

namespace boardsim {

// Runs a command's body and exits with its status; bad input (UsageError)
// gives one line and status 2, anything else that stops it one line and
// status 1.
[[noreturn]] void ExitWith(const std::function<int()>& body);

}  // namespace boardsim
