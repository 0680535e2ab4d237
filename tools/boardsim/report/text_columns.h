// Plain-text tables of the sweeps: cells cut to a width, columns padded to
// their widest cell.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace boardsim {

// The text, cut to `widest` characters with "..." when longer.
std::string Clip(std::string text, size_t widest);

// One line per row; every column but the last padded to its widest cell,
// two spaces apart, no trailing spaces.
void PrintColumns(std::ostream& out, const std::vector<std::vector<std::string>>& cells);

}  // namespace boardsim
