// One line of what a call did to the hardware, and how runs of lines fold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/boardsim/report/register_names.h"

namespace boardsim {

struct ChangeLine {
  std::string text;  // "PM1 control (0x804): 0x0000 -> 0x3400", "POST code (0x80) <- 0x7c"
  size_t count = 1;  // how many times in a row
  // Set for writes that only set something going (POST codes, delays): a run
  // of them to one register folds into one line whatever the values, showing
  // the first and the last.
  std::string command_register;
  std::string value;
  std::string last_value;
};

// A line that is not a register write ("entered configuration mode").
ChangeLine NoteLine(std::string text);

// A write of `value` over `old` (none when the write reached no register).
ChangeLine WriteLine(const RegisterName& name, int width, std::optional<uint64_t> old,
                     uint64_t value);

// Adds a line, folding it into the last one when it repeats it.
void AppendLine(std::vector<ChangeLine>& lines, ChangeLine line);

std::string LineText(const ChangeLine& line);

// A value in as many hex digits as its width in bits calls for.
std::string Hex(uint64_t value, int width);

}  // namespace boardsim
