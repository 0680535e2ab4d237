/*
 * Reads a module's shipped image and its symbol twin through the per-process cache and rejects
 * files the board cannot take. Both public functions build the file's name for messages, parse
 * through Read and then apply their own checks. The twin is checked against the shipped image, so
 * that one has to be read first.
 */
#include "host/board/module_image.h"

#include <fmt/format.h>

#include "host/board/image_cache.h"
#include "host/board/smram.h"

namespace board {
namespace {

// `what` names the file in the message ("image WatchdogPei.efi").
std::shared_ptr<const image::PeImage> Read(const std::filesystem::path& path,
                                           const std::string& what) {
  try {
    return ReadImageOnce(path);
  } catch (const image::ImageError& error) {
    // Thrown again as the same type, so a caller handles a parse failure and a broken rule with
    // one catch.
    throw image::ImageError(fmt::format("{} is not a valid image: {}", what, error.what()));
  }
}

}  // namespace

std::shared_ptr<const image::PeImage> ReadModuleImage(const ImageFiles& files) {
  const std::string what = fmt::format("image {}.efi", files.name);
  std::shared_ptr<const image::PeImage> read = Read(files.shipped, what);
  const image::PeImage& pe = *read;
  std::vector<std::string> violations = image::FirmwareRuleViolations(pe, files.name);
  if (!violations.empty()) {
    // Only the first violation is reported; the others show up once it is gone.
    throw image::ImageError(fmt::format("{} is not a valid image: {}", what, violations.front()));
  }
  // The phase is told by the end of the module's name, so the SMRAM limit applies to names ending
  // in exactly "Smm".
  if (files.name.ends_with("Smm") && pe.size_of_image() > SmramImageRoom()) {
    throw image::ImageError(fmt::format(
        "{} is not a valid image: SizeOfImage {:#x} does not fit in SMRAM ({:#x} bytes)", what,
        pe.size_of_image(), SmramImageRoom()));
  }
  return read;
}

std::shared_ptr<const image::PeImage> ReadSymbolTwin(const ImageFiles& files,
                                                     const image::PeImage& shipped) {
  if (!files.symbols) return nullptr;
  const std::string what = fmt::format("image unstripped/{}.efi", files.name);
  std::shared_ptr<const image::PeImage> symbols = Read(*files.symbols, what);
  // LoadedImage adds the twin's symbol offsets to the base of the shipped image, so a twin of
  // another build would give wrong addresses.
  if (auto mismatch = image::TwinMismatch(shipped, *symbols)) {
    throw image::ImageError(
        fmt::format("{} is not the twin of {}.efi: {}", what, files.name, *mismatch));
  }
  return symbols;
}

}  // namespace board
