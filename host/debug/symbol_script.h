// A gdb command file that loads the symbols of images as the board placed
// them: one add-symbol-file of each unstripped twin, every loaded section at
// its address.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "host/board/loaded_image.h"

namespace board::debug {

// twin_dir holds the twins (<images>/unstripped). Throws
// std::invalid_argument for a twin path gdb could not read back as one
// argument (a line break or other control character in it).
std::string SymbolScript(std::span<const LoadedImage> images, const std::filesystem::path& twin_dir,
                         std::string_view what);

}  // namespace board::debug
