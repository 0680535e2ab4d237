// The module images of one run: each module's files looked for, read and
// checked once, the first time the run needs them, and kept as read for
// every later boot and every board of the run (a sweep's, one per value). A
// file changed during the run is not seen; a twin that no longer matches the
// image read with it is refused.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/board/loaded_image.h"
#include "host/image/pe_image.h"

namespace board {

// A shipped image as a load takes it, with the symbol twin of its build.
struct CheckedImage {
  std::shared_ptr<const image::PeImage> shipped;
  std::shared_ptr<const image::PeImage> twin;
};

class ImageShelf {
 public:
  // <dir>/<module>.efi and its twin, when shipped.
  std::optional<ImageFiles> Files(const std::filesystem::path& dir, const std::string& module);
  // The shipped image alone, read and checked (see module_image.h).
  std::shared_ptr<const image::PeImage> Shipped(const ImageFiles& files);
  // The image and its twin for a processor; throws ImageError when either is
  // unfit or the image is built for the other processor.
  CheckedImage Checked(const ImageFiles& files, image::Machine machine);
  // The image's bytes as loaded at a base, relocated once for the run:
  // every boot places its images at the same bases.
  std::shared_ptr<const std::vector<uint8_t>> Placed(
      const std::shared_ptr<const image::PeImage>& shipped, uint64_t base);

 private:
  std::shared_ptr<const image::PeImage> ShippedLocked(const ImageFiles& files);

  // Boards of one sweep share a shelf from their threads.
  std::mutex lock_;
  // By folder, as spelt, and module: every boot looks up each of its modules.
  std::map<std::string, std::map<std::string, std::optional<ImageFiles>>> files_;
  std::map<std::filesystem::path, std::shared_ptr<const image::PeImage>> shipped_;
  std::map<std::filesystem::path, std::shared_ptr<const image::PeImage>> twins_;  // by image
  struct PlacedImage {
    std::shared_ptr<const image::PeImage> shipped;  // kept, so that its address names only it
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::map<std::pair<const image::PeImage*, uint64_t>, PlacedImage> placed_;
};

// Reads and checks a module's image and twin for a processor, from disk (or
// the process's parsed copies, image_cache.h).
CheckedImage ReadCheckedImage(const ImageFiles& files, image::Machine machine);

}  // namespace board
