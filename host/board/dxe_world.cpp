#include "host/board/dxe_world.h"

#include <fmt/format.h>

#include "host/cpu/memory_map.h"

namespace board {

DxeWorld::DxeWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder)
    : recorder_(recorder),
      engine_(cpu::Arch::kX64),
      core_(engine_, variables, recorder),
      faults_(recorder),
      next_image_base_(cpu::kImageBase) {
  engine_.SetPortHandler(bus);
  for (const devices::MemoryRange& range : bus.memory_ranges()) {
    engine_.MapMmio(range.base, range.size, bus);
  }
  engine_.SetServiceGate(&faults_);
}

LoadedImage& DxeWorld::Load(const ImageFiles& files) {
  image::PeImage pe = image::PeImage::ReadFile(files.shipped);
  if (pe.machine() != image::Machine::kX64) {
    throw image::ImageError(fmt::format("{} is not an x86-64 image", files.name));
  }
  uint64_t base = next_image_base_;
  next_image_base_ += cpu::AlignUp(pe.size_of_image(), cpu::kImageSlot);
  engine_.MapRam(base, pe.size_of_image());
  engine_.Write(base, pe.Load(base));
  LoadedImage& image = images_.emplace_back();
  image.name = files.name;
  image.base = base;
  image.size = pe.size_of_image();
  image.entry = base + pe.entry_rva();
  image.handle = core_.NewHandle();
  if (files.symbols) image.symbols = image::PeImage::ReadFile(*files.symbols);
  return image;
}

uint64_t DxeWorld::RunEntry(LoadedImage& image) {
  const uint64_t arguments[] = {image.handle, core_.system_table()};
  uint64_t status = engine_.Call(image.entry, arguments);
  trace::Event event{.image = image.name, .kind = trace::Kind::kCall, .name = "entry"};
  event.status = status;
  recorder_.Record(std::move(event));
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::InstallOnNewHandle(const core::Guid& protocol) {
  uint64_t interface = core_.AllocateCoreData(16);
  uint64_t status = core_.InstallProtocol(0, protocol, interface);
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::CallSymbol(const LoadedImage& image, std::string_view symbol,
                              std::span<const uint64_t> arguments) {
  return engine_.Call(image.SymbolAddress(symbol), arguments);
}

std::string DxeWorld::RunningImage() const {
  uint64_t target = engine_.CurrentCallTarget();
  for (const LoadedImage& image : images_) {
    if (image.Contains(target)) return image.name;
  }
  return "board";
}

}  // namespace board
