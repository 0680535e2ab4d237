// The images of one world (PEI or DXE) in their engine: where each lies,
// which one is running, and calls into them by symbol. Also how a world's
// engine is wired to the board.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/board/code_sites.h"
#include "host/board/image_shelf.h"
#include "host/board/loaded_image.h"
#include "host/board/module_fault.h"
#include "host/cpu/engine.h"
#include "host/devices/bus.h"

namespace board {

class ImageSpace {
 public:
  explicit ImageSpace(cpu::Engine& engine);

  // Places a fresh copy of the image; its module state starts zeroed. Images
  // that execute in place are mapped read-only.
  LoadedImage& Load(const ImageFiles& files, image::Machine machine, bool execute_in_place,
                    uint64_t handle);
  // Maps the slots that these images will take, loaded in this order,
  // before any code runs: a reused engine then keeps them mapped from one
  // world to the next, where hiding each until its load would make the
  // emulator rebuild its memory map twice a slot. Stops before the first
  // image that cannot be read or checked; its load says why.
  void ReserveSlots(std::span<const ImageFiles> files, image::Machine machine,
                    bool execute_in_place);
  // The same into memory the caller has already mapped (SMRAM, say).
  LoadedImage& LoadAt(const ImageFiles& files, image::Machine machine, uint64_t handle,
                      uint64_t base);
  // The module's shipped image, read and checked as a load takes it.
  std::shared_ptr<const image::PeImage> ShippedImage(const ImageFiles& files);
  // From now on images come from the run's shelf, read and checked once for
  // the whole run, their files not looked at again; without one, every load
  // reads and checks its files.
  void UseShelf(std::shared_ptr<ImageShelf> shelf) { shelf_ = std::move(shelf); }
  uint64_t CallSymbol(const LoadedImage& image, std::string_view symbol,
                      std::span<const uint64_t> arguments);
  const std::deque<LoadedImage>& images() const { return images_; }
  LoadedImage& image(size_t index) { return images_.at(index); }
  // The image whose code is running now, or "board"; the name stays while
  // the space keeps the image.
  const std::string& RunningImage() const;
  // The image that holds an address, if any.
  const LoadedImage* ImageAt(uint64_t address) const;
  // Where the running code's accesses and calls come from.
  CodeSites& code_sites() const { return code_sites_; }

  // The images loaded so far, to come back to: those loaded later are
  // forgotten, and the next load goes where the first of them went.
  struct Saved {
    size_t images = 0;
    uint64_t next_base = 0;
    size_t reserved = 0;
  };
  Saved Save() const { return {images_.size(), next_base_, reserved_.size()}; }
  void Restore(const Saved& saved) {
    named_ = nullptr;
    images_.resize(saved.images);
    next_base_ = saved.next_base;
    reserved_.resize(saved.reserved);
  }
  const cpu::Engine& engine() const { return engine_; }

 private:
  CheckedImage Checked(const ImageFiles& files, image::Machine machine);
  LoadedImage& Place(const ImageFiles& files, const CheckedImage& checked, uint64_t base,
                     uint64_t handle);

  cpu::Engine& engine_;
  std::deque<LoadedImage> images_;
  uint64_t next_base_;
  std::shared_ptr<ImageShelf> shelf_;
  std::vector<std::pair<uint64_t, uint64_t>> reserved_;  // slots mapped ahead: base, size
  mutable CodeSites code_sites_{engine_, *this};
  // The running image's name for the call target last asked about: every
  // event asks, and most come from the call the last one came from. Loads
  // and restores forget it.
  mutable uint64_t named_target_ = 0;
  mutable const std::string* named_ = nullptr;
};

// A fault of code in the space, blamed on the image that holds the faulting
// instruction, else on the one whose call is running (or the board).
ModuleFault FaultIn(const ImageSpace& space, const cpu::CpuFault& fault);

// Ports and memory-mapped ranges go to the board's bus, service calls through
// the gate.
void ConnectEngine(cpu::Engine& engine, devices::Bus& bus, cpu::ServiceGate& gate);

}  // namespace board
