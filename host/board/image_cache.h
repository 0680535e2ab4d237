// Image files read and parsed once per process: every boot of a sweep loads
// the same files, and parsing them (symbols and all) costs more than placing
// them.
#pragma once

#include <filesystem>
#include <memory>

#include "host/image/pe_image.h"

namespace board {

// The parsed image in a file; read again only when the file's size or time
// of change differ from the last read. Throws ImageError as ReadFile does.
std::shared_ptr<const image::PeImage> ReadImageOnce(const std::filesystem::path& path);

}  // namespace board
