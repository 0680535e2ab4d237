#include "setup_file.h"

#include <fstream>
#include <iterator>

namespace boardsim {

std::optional<std::vector<uint8_t>> ReadSetupFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace boardsim
