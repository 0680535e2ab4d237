#include "tools/boardsim/report/text_columns.h"

#include <fmt/format.h>

#include <algorithm>

namespace boardsim {

std::string Clip(std::string text, size_t widest) {
  if (text.size() > widest) text = text.substr(0, widest - 3) + "...";
  return text;
}

void PrintColumns(std::ostream& out, const std::vector<std::vector<std::string>>& cells) {
  std::vector<size_t> widths(cells.front().size(), 0);
  for (const auto& row : cells) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? fmt::format("{:<{}}  ", row[i], widths[i]) : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

}  // namespace boardsim
