#include "host/board/dxe_world.h"

#include "host/board/device_paths.h"
#include "host/board/dirty_stack.h"
#include "host/cpu/memory_map.h"

namespace board {

DxeWorld::DxeWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder,
                   const core::HostProfile& profile)
    : recorder_(recorder),
      engine_(cpu::Arch::kX64),
      core_(*engine_, variables, recorder, profile),
      faults_(recorder),
      images_(*engine_),
      memory_checker_(*engine_, core_.pool(), images_, recorder) {
  core_.checks().SetMemoryRules(&memory_checker_);
  DirtyStack(*engine_, cpu::kStackBase + cpu::kStackSize);
  ConnectEngine(*engine_, bus, faults_);
}

void DxeWorld::ReserveSlots(std::span<const ImageFiles> files) {
  images_.ReserveSlots(files, image::Machine::kX64, false);
}

LoadedImage& DxeWorld::Load(const ImageFiles& files) {
  LoadedImage& image = images_.Load(files, image::Machine::kX64, false, core_.NewHandle());
  InstallLoadedImage(image);
  return image;
}

uint64_t DxeWorld::CopyIn(const std::vector<uint8_t>& bytes) {
  uint64_t address = core_.AllocateCoreData(bytes.size());
  engine_->Write(address, bytes);
  return address;
}

// The loaded-image protocol on the image's handle, naming its file on the
// flash device, whose handle carries the device path.
void DxeWorld::InstallLoadedImage(const LoadedImage& image) {
  // Zero means no flash handle yet: the first load makes it, and later images share it.
  if (flash_device_ == 0) {
    flash_device_ = core_.NewHandle();
    core_.InstallProtocol(flash_device_, guids::kDevicePathProtocol, CopyIn(FlashDevicePath()));
  }
  constexpr uint64_t kLoadedImageSize = 0x60;
  uint64_t loaded = core_.AllocateCoreData(kLoadedImageSize);
  engine_->WriteU32(loaded + 0x00, 0x1000);  // revision
  engine_->WriteU64(loaded + 0x10, core_.system_table());
  engine_->WriteU64(loaded + 0x18, flash_device_);
  // The offsets are those of the 64-bit EFI_LOADED_IMAGE_PROTOCOL; this one is the file path,
  // relative to the device handle above.
  engine_->WriteU64(loaded + 0x20, CopyIn(ImageFilePath(image.name)));
  engine_->WriteU64(loaded + 0x40, image.base);
  engine_->WriteU64(loaded + 0x48, image.size);
  engine_->WriteU32(loaded + 0x50, 3);  // code in boot-services code
  engine_->WriteU32(loaded + 0x54, 4);  // data in boot-services data
  core_.InstallProtocol(image.handle, guids::kLoadedImageProtocol, loaded);
}

DxeWorld::Snapshot DxeWorld::TakeSnapshot() const {
  return {engine_->TakeSnapshot(), core_.Save(),  images_.Save(),
          memory_checker_.Save(),  flash_device_, installed_interfaces_};
}

void DxeWorld::Rewind(const Snapshot& snapshot) {
  engine_->Rewind(*snapshot.engine);
  core_.Restore(snapshot.core);
  images_.Restore(snapshot.images);
  memory_checker_.Restore(snapshot.memory_checker);
  flash_device_ = snapshot.flash_device;
  installed_interfaces_ = snapshot.installed_interfaces;
  faults_.Clear();
}

uint64_t DxeWorld::RunEntry(LoadedImage& image) {
  const uint64_t arguments[] = {image.handle, core_.system_table()};
  uint64_t status = engine_->Call(image.entry, arguments);
  trace::Event event{.image = image.name, .kind = trace::Kind::kCall, .name = "entry"};
  event.status = status;
  // Recorded after the call returns, so events the image caused stand before its "entry" event,
  // and those of the notifications below after it.
  recorder_.Record(std::move(event));
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::InstallOnNewHandle(const core::Guid& protocol) {
  uint64_t& reused = installed_interfaces_[protocol];
  uint64_t interface =
      core_.profile().reuse_interface && reused != 0 ? reused : core_.AllocateCoreData(16);
  reused = interface;
  uint64_t status = core_.InstallProtocol(0, protocol, interface);
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::CallSymbol(const LoadedImage& image, std::string_view symbol,
                              std::span<const uint64_t> arguments) {
  return images_.CallSymbol(image, symbol, arguments);
}

}  // namespace board
