// The PEI world of one boot: an IA-32 processor on the board's bus, the PEI
// foundation, and the PEI modules, which execute in place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/board/guest_memory_checker.h"
#include "host/board/image_space.h"
#include "host/core/fault_plan.h"
#include "host/core/pei_core.h"
#include "host/cpu/engine.h"
#include "host/cpu/engine_pool.h"
#include "host/devices/bus.h"

namespace board {

class PeiWorld {
 public:
  PeiWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder,
           core::PeiOptions options);

  cpu::Engine& engine() { return *engine_; }
  core::PeiCore& core() { return core_; }
  core::FaultPlan& faults() { return faults_; }
  GuestMemoryChecker& memory_checker() { return memory_checker_; }

  LoadedImage& Load(const ImageFiles& files);
  // Maps the slots of the images to be loaded, in order (ImageSpace::ReserveSlots).
  void ReserveSlots(std::span<const ImageFiles> files);
  // Calls the module's entry with its file handle and the PEI services.
  uint64_t RunEntry(LoadedImage& image);
  // Installs a PPI as another module would; its notifications run at once.
  void InstallPpi(const core::Guid& guid) { core_.InstallPpi(guid); }
  uint64_t CallSymbol(const LoadedImage& image, std::string_view symbol,
                      std::span<const uint64_t> arguments) {
    return images_.CallSymbol(image, symbol, arguments);
  }

  const std::deque<LoadedImage>& images() const { return images_.images(); }
  LoadedImage& image(size_t index) { return images_.image(index); }
  const std::string& RunningImage() const { return images_.RunningImage(); }
  const ImageSpace& image_space() const { return images_; }
  ImageSpace& image_space() { return images_; }

  // The world as it stands, to come back to with Rewind: a later boot
  // starts from it instead of building the world again.
  struct Snapshot {
    std::shared_ptr<const cpu::Engine::Snapshot> engine;
    core::PeiCore::Saved core;
    ImageSpace::Saved images;
    GuestMemoryChecker::Saved memory_checker;
  };
  Snapshot TakeSnapshot() const;
  // Back to the snapshot, with no faults planned, for a boot in boot_mode.
  void Rewind(const Snapshot& snapshot, uint32_t boot_mode);

 private:
  trace::Recorder& recorder_;
  cpu::EngineLease engine_;
  core::PeiCore core_;
  core::FaultPlan faults_;
  ImageSpace images_;
  GuestMemoryChecker memory_checker_;
};

}  // namespace board
