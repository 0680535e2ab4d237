// What every scenario under OVMF shares: where the images are, and the skip
// when the host lacks QEMU or OVMF.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "ovmf_machine.h"

namespace firmware::testing {

inline std::filesystem::path ShippedImage(const char* name) {
  return std::filesystem::path(IMAGE_DIR) / name;
}

inline std::filesystem::path TestImage(const char* name) {
  return std::filesystem::path(IMAGE_DIR) / "test" / name;
}

template <typename Param>
class OvmfTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (auto missing = MissingHostPieces()) {
      GTEST_SKIP() << "OVMF under QEMU is not available: " << *missing;
    }
  }
};

}  // namespace firmware::testing
