// The images a command runs and how long their code may run: options of
// every command that boots the board.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "host/board/board.h"

namespace boardsim {

// BOARDSIM_IMAGE_DIR from the environment, else the build's own images.
std::string DefaultImageDir();

struct ImageOptions {
  std::string image_dir = DefaultImageDir();
  uint64_t instruction_budget = board::kDefaultInstructionBudget;
};

void AddImageOptions(CLI::App& command, ImageOptions& options);

// Every module named (all of them when none is) must be in the images
// directory and valid as the board loads it, twin included; UsageError
// otherwise, before any work is done.
void CheckImageDirectory(const std::string& dir, const std::vector<std::string>& modules = {});

}  // namespace boardsim
