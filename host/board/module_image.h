// A module's files as the board takes them: the shipped image must be well
// formed and fit to ship by the rules of its phase (the same ones pecheck
// applies), an SMM image small enough for SMRAM, and a symbol twin the same
// build as the image it names.
#pragma once

#include <memory>

#include "host/board/loaded_image.h"
#include "host/image/pe_image.h"

namespace board {

// Both parse each file once per process (see image_cache.h) and check it at
// every load. Throws ImageError naming the file and what is wrong with it.
std::shared_ptr<const image::PeImage> ReadModuleImage(const ImageFiles& files);
// The twin, when the module has one (else null); throws ImageError when it is
// malformed or of another build.
std::shared_ptr<const image::PeImage> ReadSymbolTwin(const ImageFiles& files,
                                                     const image::PeImage& shipped);

}  // namespace board
