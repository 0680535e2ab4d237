#include "host/board/module_image.h"

#include <fmt/format.h>

#include "host/board/smram.h"

namespace board {
namespace {

// `what` names the file in the message ("image WatchdogPei.efi").
image::PeImage Read(const std::filesystem::path& path, const std::string& what) {
  try {
    return image::PeImage::ReadFile(path);
  } catch (const image::ImageError& error) {
    throw image::ImageError(fmt::format("{} is not a valid image: {}", what, error.what()));
  }
}

}  // namespace

image::PeImage ReadModuleImage(const ImageFiles& files) {
  const std::string what = fmt::format("image {}.efi", files.name);
  image::PeImage pe = Read(files.shipped, what);
  std::vector<std::string> violations = image::FirmwareRuleViolations(pe, files.name);
  if (!violations.empty()) {
    throw image::ImageError(fmt::format("{} is not a valid image: {}", what, violations.front()));
  }
  if (files.name.ends_with("Smm") && pe.size_of_image() > SmramImageRoom()) {
    throw image::ImageError(fmt::format(
        "{} is not a valid image: SizeOfImage {:#x} does not fit in SMRAM ({:#x} bytes)", what,
        pe.size_of_image(), SmramImageRoom()));
  }
  return pe;
}

std::optional<image::PeImage> ReadSymbolTwin(const ImageFiles& files,
                                             const image::PeImage& shipped) {
  if (!files.symbols) return std::nullopt;
  const std::string what = fmt::format("image unstripped/{}.efi", files.name);
  image::PeImage symbols = Read(*files.symbols, what);
  if (auto mismatch = image::TwinMismatch(shipped, symbols)) {
    throw image::ImageError(
        fmt::format("{} is not the twin of {}.efi: {}", what, files.name, *mismatch));
  }
  return symbols;
}

}  // namespace board
