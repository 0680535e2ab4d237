#include "tools/boardsim/cli/image_options.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "host/board/module_image.h"
#include "host/board/setup_record.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {

// One setting points a whole session, or a mutation run, at other images.
std::string DefaultImageDir() {
  const char* chosen = std::getenv("BOARDSIM_IMAGE_DIR");
  return chosen != nullptr && *chosen != '\0' ? chosen : BOARDSIM_IMAGE_DIR;
}

void AddImageOptions(CLI::App& command, ImageOptions& options) {
  command
      .add_option("--images", options.image_dir,
                  "Directory of the firmware images (default: $BOARDSIM_IMAGE_DIR if set, else "
                  "the build's)")
      ->type_name("DIR")
      ->capture_default_str();
  command
      .add_option("--instruction-budget", options.instruction_budget,
                  "Instructions one call into image code may run without returning; past them "
                  "the code counts as hung and the boot ends in that module's fault (status 3). "
                  "Counted by the bytes of code run, so the limit comes at or before N; at least 1")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            try {
              if (board::ParseNumber(text, UINT64_MAX) > 0) return "";
            } catch (const std::invalid_argument&) {
            }
            return fmt::format("'{}' is not a whole number of at least 1", text);
          },
          ""))
      ->capture_default_str();
}

void CheckImageDirectory(const std::string& dir, const std::vector<std::string>& modules) {
  if (!std::filesystem::is_directory(dir)) {
    throw UsageError(fmt::format("no image directory '{}'", dir));
  }
  std::vector<std::string> wanted = modules;
  if (wanted.empty()) {
    for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
      wanted.insert(wanted.end(), order->begin(), order->end());
    }
  }
  for (const std::string& name : wanted) {
    auto files = board::ImageFiles::Find(dir, name);
    if (!files) throw UsageError(fmt::format("image {}.efi is missing from '{}'", name, dir));
    try {
      board::ReadSymbolTwin(*files, *board::ReadModuleImage(*files));
    } catch (const board::image::ImageError& error) {
      throw UsageError(error.what());
    }
  }
}

}  // namespace boardsim
