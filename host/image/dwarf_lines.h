// The DWARF line table of an unstripped twin (.debug_line, versions 4 and
// 5): which source line each instruction address belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/image/pe_image.h"

namespace board::image {

// One row of the line program. A row holds from its address up to the next
// row's; an end row closes its sequence and names no line.
struct LineRow {
  uint32_t rva = 0;
  uint32_t line = 0;
  uint32_t file = 0;  // index into LineTable::files
  bool end_sequence = false;
};

struct LineTable {
  std::vector<std::string> files;  // as the compiler named them, joined to their directory
  std::vector<LineRow> rows;       // sequence by sequence, in the order of the program
};

// Throws ImageError when .debug_line is malformed; an image without it has
// an empty table.
LineTable ReadLineTable(const PeImage& twin);

}  // namespace board::image
