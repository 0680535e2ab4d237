// The board tests' main: `--host=PROFILE` runs the whole suite on boards
// whose firmware core makes that profile's choices, so that a module that
// leans on one choice fails under another.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "host/core/host_profile.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kOption = "--host=";
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!argument.starts_with(kOption)) continue;
    auto profile = board::core::FindHostProfile(argument.substr(kOption.size()));
    if (!profile) {
      std::fprintf(stderr, "no host profile '%s'\n", argv[i] + kOption.size());
      return 2;
    }
    board::core::SetDefaultHostProfile(*profile);
  }
  return RUN_ALL_TESTS();
}
