// This folder holds what every command shares: exits, bad input, options and outputs.
//
// How a command ends: its status, and one line on standard error when it
// could not do its work.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace boardsim {

// Runs a command's body and exits with its status; bad input (UsageError)
// gives one line and status 2, anything else that stops it one line and
// status 1.
[[noreturn]] void ExitWith(const std::function<int()>& body);

// Prints "boardsim: MESSAGE" as one line on standard error. Control
// characters (a newline, an escape sequence) from names in the input are
// shown as \xNN, so that they neither break the line nor reach the terminal.
void PrintError(std::string_view message);
std::string OneLine(std::string_view text);

}  // namespace boardsim
