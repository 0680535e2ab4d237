// A module's files as the board takes them: the shipped image must be well
// formed and fit to ship by the rules of its phase (the same ones pecheck
// applies), an SMM image small enough for SMRAM, and a symbol twin the same
// build as the image it names.
#pragma once

#include <optional>

#include "host/board/loaded_image.h"
#include "host/image/pe_image.h"

namespace board {

// Throws ImageError naming the file and what is wrong with it.
image::PeImage ReadModuleImage(const ImageFiles& files);
// The twin, when the module has one; throws ImageError when it is malformed or
// of another build.
std::optional<image::PeImage> ReadSymbolTwin(const ImageFiles& files,
                                             const image::PeImage& shipped);

}  // namespace board
