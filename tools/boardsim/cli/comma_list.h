// Option values that list several items, "0,1,5": every item counts, so an
// empty one (a stray comma) is there to be refused rather than dropped.
#pragma once

#include <string_view>
#include <vector>

namespace boardsim {

inline std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> items;
  for (size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',')) {
    items.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  items.push_back(text);
  return items;
}

}  // namespace boardsim
