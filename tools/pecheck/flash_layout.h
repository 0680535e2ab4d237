// How an image must lie in its file to be stored in flash without waste:
// its headers and then its sections, one after another, each rounded up to
// 0x20 bytes and no more.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/image/pe_image.h"

namespace pecheck {

inline constexpr uint32_t kFlashFileAlignment = 0x20;

// `file` is the image's bytes as stored; an empty list means it fits.
std::vector<std::string> FlashLayoutViolations(const board::image::PeImage& image,
                                               std::span<const uint8_t> file);

}  // namespace pecheck
