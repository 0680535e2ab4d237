#include "host/board/image_shelf.h"

#include <fmt/format.h>

#include "host/board/module_image.h"

namespace board {
namespace {

void CheckProcessor(const image::PeImage& shipped, const ImageFiles& files,
                    image::Machine machine) {
  if (shipped.machine() != machine) {
    throw image::ImageError(fmt::format("{} is built for the other processor", files.name));
  }
}

}  // namespace

CheckedImage ReadCheckedImage(const ImageFiles& files, image::Machine machine) {
  CheckedImage checked{.shipped = ReadModuleImage(files)};
  CheckProcessor(*checked.shipped, files, machine);
  checked.twin = ReadSymbolTwin(files, *checked.shipped);
  return checked;
}

std::optional<ImageFiles> ImageShelf::Files(const std::filesystem::path& dir,
                                            const std::string& module) {
  std::lock_guard guard(lock_);
  auto& in_dir = files_[dir.native()];
  auto found = in_dir.find(module);
  if (found == in_dir.end()) found = in_dir.emplace(module, ImageFiles::Find(dir, module)).first;
  return found->second;
}

// A file that fails its checks is not kept: the next load reads it again and
// refuses it again.
std::shared_ptr<const image::PeImage> ImageShelf::ShippedLocked(const ImageFiles& files) {
  auto found = shipped_.find(files.shipped);
  if (found == shipped_.end())
    found = shipped_.emplace(files.shipped, ReadModuleImage(files)).first;
  return found->second;
}

std::shared_ptr<const image::PeImage> ImageShelf::Shipped(const ImageFiles& files) {
  std::lock_guard guard(lock_);
  return ShippedLocked(files);
}

// The image a load places is the one an earlier look at its size saw, and
// its twin is checked against that very image.
CheckedImage ImageShelf::Checked(const ImageFiles& files, image::Machine machine) {
  std::lock_guard guard(lock_);
  std::shared_ptr<const image::PeImage> shipped = ShippedLocked(files);
  CheckProcessor(*shipped, files, machine);
  auto twin = twins_.find(files.shipped);
  if (twin == twins_.end())
    twin = twins_.emplace(files.shipped, ReadSymbolTwin(files, *shipped)).first;
  return {std::move(shipped), twin->second};
}

}  // namespace board

namespace board {

std::shared_ptr<const std::vector<uint8_t>> ImageShelf::Placed(
    const std::shared_ptr<const image::PeImage>& shipped, uint64_t base) {
  std::lock_guard guard(lock_);
  auto found = placed_.find({shipped.get(), base});
  if (found == placed_.end()) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(shipped->Load(base));
    found = placed_.emplace(std::pair{shipped.get(), base}, PlacedImage{shipped, bytes}).first;
  }
  return found->second.bytes;
}

}  // namespace board
