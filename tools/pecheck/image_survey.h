// Which files pecheck looks at, and what it finds wrong with each.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pecheck {

// A command-line path that cannot be checked at all.
class UnreadablePath : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageToCheck {
  std::filesystem::path file;
  // Images found in a build's image directory ship with a symbol twin.
  bool needs_twin = false;
};

struct ImageReport {
  std::filesystem::path file;
  std::vector<std::string> violations;
};

// A file stands for itself; a directory for the images in it and in its
// test/ subdirectory. Throws UnreadablePath.
std::vector<ImageToCheck> ImagesAt(const std::filesystem::path& path);

ImageReport CheckImage(const ImageToCheck& image);

}  // namespace pecheck
