#include "host/devices/bus.h"

namespace board::devices {
namespace {
uint64_t AllOnes(int width) {
  // Shifting a 64-bit one by 64 is undefined, so full width is a separate case; width 8 gives
  // 0x100 - 1 = 0xFF.
  return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

}  // namespace

void Bus::AttachPorts(uint16_t first, uint16_t last, PortDevice& device) {
  ports_[first] = {last, &device};
  last_owner_.reset();
}

void Bus::AttachMemory(uint64_t base, uint64_t size, MemoryDevice& device) {
  memory_.push_back({base, size, &device});
}

PortDevice* Bus::PortOwner(uint16_t port) const {
  if (last_owner_ && last_owner_->first == port) return last_owner_->second;
  auto next = ports_.upper_bound(port);
  PortDevice* owner = nullptr;
  if (next != ports_.begin()) {
    const auto& [first, range] = *std::prev(next);
    if (port <= range.first) owner = range.second;
  }
  last_owner_.emplace(port, owner);
  return owner;
}

MemoryDevice* Bus::MemoryOwner(uint64_t address) const {
  for (const MemoryRange& range : memory_) {
    // Subtracting the base avoids the overflow that base + size could cause near the top of the
    // address space. Where ranges overlap, the one attached first wins.
    if (address >= range.base && address - range.base < range.size) return range.device;
  }
  return nullptr;
}

bool Bus::Unrecorded() {
  // Reports the skipped access as a side effect, so call it once per access.
  if (recorder_.KeepsAccesses()) return false;
  recorder_.SkippedAccess();
  return true;
}

uint32_t Bus::PortIn(uint16_t port, int width) {
  PortDevice* device = PortOwner(port);
  auto value = static_cast<uint32_t>(device ? device->In(port, width) : AllOnes(width));
  if (Unrecorded()) return value;
  recorder_.RecordAccess(
      {.kind = trace::Kind::kIoIn, .width = width, .port = port, .value = value});
  return value;
}

void Bus::PortOut(uint16_t port, int width, uint32_t value) {
  PortDevice* device = PortOwner(port);
  if (Unrecorded()) {
    if (device != nullptr) device->Out(port, width, value);
    return;
  }
  recorder_.RecordAccess({.kind = trace::Kind::kIoOut,
                          .width = width,
                          .port = port,
                          .value = value,
                          .old = device != nullptr ? device->Peek(port, width) : std::nullopt});
  if (device != nullptr) device->Out(port, width, value);
}

uint64_t Bus::MmioRead(uint64_t address, int width) {
  MemoryDevice* device = MemoryOwner(address);
  uint64_t value = device ? device->Read(address, width) : AllOnes(width);
  if (Unrecorded()) return value;
  recorder_.RecordAccess(
      {.kind = trace::Kind::kMmioRead, .width = width, .address = address, .value = value});
  return value;
}

void Bus::MmioWrite(uint64_t address, int width, uint64_t value) {
  MemoryDevice* device = MemoryOwner(address);
  if (Unrecorded()) {
    if (device != nullptr) device->Write(address, width, value);
    return;
  }
  recorder_.RecordAccess({.kind = trace::Kind::kMmioWrite,
                          .width = width,
                          .address = address,
                          .value = value,
                          .old = device != nullptr ? device->Peek(address, width) : std::nullopt});
  if (device != nullptr) device->Write(address, width, value);
}

}  // namespace board::devices
