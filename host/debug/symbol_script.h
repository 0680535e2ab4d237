// A gdb command file that loads the symbols of images as the board placed
// them: one add-symbol-file of each unstripped twin, every loaded section at
// its address.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/board/loaded_image.h"

namespace board::debug {

// twin_dir holds the twins (<images>/unstripped); return_trap, when given,
// is a ReturnTrapFile that the script takes as gdb's executable. Throws
// std::invalid_argument for a path gdb could not read back as one argument
// (a line break or other control character in it).
std::string SymbolScript(std::span<const LoadedImage> images, const std::filesystem::path& twin_dir,
                         std::string_view what,
                         const std::optional<std::filesystem::path>& return_trap = std::nullopt);

}  // namespace board::debug
