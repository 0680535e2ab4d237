// Where the tests find the firmware images: the build's own, unless
// BOARDSIM_IMAGE_DIR names others (a mutation run's images, for one).
#pragma once

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path TestImages() {
  const char* chosen = std::getenv("BOARDSIM_IMAGE_DIR");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                              : std::filesystem::path(IMAGE_DIR);
}
