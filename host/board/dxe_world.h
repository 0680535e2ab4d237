// The boot-time DXE world of one boot: an x86-64 processor on the board's
// bus, the DXE core, and the driver images loaded into it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/board/guest_memory_checker.h"
#include "host/board/image_space.h"
#include "host/board/loaded_image.h"
#include "host/core/dxe_core.h"
#include "host/core/fault_plan.h"
#include "host/cpu/engine.h"
#include "host/cpu/engine_pool.h"
#include "host/devices/bus.h"

namespace board {

namespace guids {
inline const core::Guid kLoadedImageProtocol =
    core::Guid::Parse("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
inline const core::Guid kDevicePathProtocol =
    core::Guid::Parse("09576E91-6D3F-11D2-8E39-00A0C969723B");
}  // namespace guids

class DxeWorld {
 public:
  DxeWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder,
           const core::HostProfile& profile = core::DefaultHostProfile());

  cpu::Engine& engine() { return *engine_; }
  core::DxeCore& core() { return core_; }
  core::FaultPlan& faults() { return faults_; }
  GuestMemoryChecker& memory_checker() { return memory_checker_; }

  // Places a fresh copy of the image; its module state starts zeroed.
  LoadedImage& Load(const ImageFiles& files);
  // Maps the slots of the images to be loaded, in order (ImageSpace::ReserveSlots).
  void ReserveSlots(std::span<const ImageFiles> files);
  // Calls the entry point with its image handle and the system table, then
  // lets queued notifications run. Returns the entry's status.
  uint64_t RunEntry(LoadedImage& image);
  // Installs a protocol on a new handle as another driver would, then lets
  // queued notifications run.
  uint64_t InstallOnNewHandle(const core::Guid& protocol);
  uint64_t CallSymbol(const LoadedImage& image, std::string_view symbol,
                      std::span<const uint64_t> arguments);

  const std::deque<LoadedImage>& images() const { return images_.images(); }
  LoadedImage& image(size_t index) { return images_.image(index); }
  // The image whose code is running now, or "board".
  const std::string& RunningImage() const { return images_.RunningImage(); }
  const ImageSpace& image_space() const { return images_; }
  ImageSpace& image_space() { return images_; }

  // The world as it stands, to come back to with Rewind: a later boot
  // starts from it instead of building the world again.
  struct Snapshot {
    std::shared_ptr<const cpu::Engine::Snapshot> engine;
    core::DxeCore::Saved core;
    ImageSpace::Saved images;
    GuestMemoryChecker::Saved memory_checker;
    uint64_t flash_device = 0;
    std::map<core::Guid, uint64_t> installed_interfaces;
  };
  Snapshot TakeSnapshot() const;
  // Back to the snapshot, with no faults planned.
  void Rewind(const Snapshot& snapshot);

 private:
  void InstallLoadedImage(const LoadedImage& image);
  uint64_t CopyIn(const std::vector<uint8_t>& bytes);

  trace::Recorder& recorder_;
  cpu::EngineLease engine_;
  core::DxeCore core_;
  core::FaultPlan faults_;
  ImageSpace images_;
  GuestMemoryChecker memory_checker_;
  uint64_t flash_device_ = 0;
  // The interface each protocol the board installs was last given.
  std::map<core::Guid, uint64_t> installed_interfaces_;
};

}  // namespace board
