/*
 * Finds the device that claims a port or address, passes the access on and, when the recorder
 * keeps accesses, hands it an event. Reads go to the device first, because the event carries the
 * value it returned. Recorded writes go the other way: Peek fetches the old value, the event is
 * recorded, and then the device sees the write. Devices are held as plain pointers, so they must
 * outlive their use through the bus.
 */
#include "host/devices/bus.h"

namespace board::devices {
namespace {
uint64_t AllOnes(int width) {
  // Shifting a 64-bit one by 64 is undefined, so full width is a separate case; width 8 gives
  // 0x100 - 1 = 0xFF.
  return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

trace::Event Access(trace::Kind kind, int width, uint64_t value) {
  trace::Event event{.kind = kind, .width = width};
  event.value = value;
  return event;
}
}  // namespace

void Bus::AttachPorts(uint16_t first, uint16_t last, PortDevice& device) {
  // Keyed by first port: attaching a second range at the same first port replaces the earlier one.
  ports_[first] = {last, &device};
}

void Bus::AttachMemory(uint64_t base, uint64_t size, MemoryDevice& device) {
  memory_.push_back({base, size, &device});
}

PortDevice* Bus::PortOwner(uint16_t port) const {
  // The range just before the first one that starts above the port is the sole candidate, so
  // ranges must not overlap.
  auto next = ports_.upper_bound(port);
  if (next == ports_.begin()) return nullptr;
  const auto& [first, range] = *std::prev(next);
  return port <= range.first ? range.second : nullptr;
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
  trace::Event event = Access(trace::Kind::kIoIn, width, value);
  event.port = port;
  recorder_.Record(std::move(event));
  return value;
}

void Bus::PortOut(uint16_t port, int width, uint32_t value) {
  PortDevice* device = PortOwner(port);
  if (Unrecorded()) {
    if (device != nullptr) device->Out(port, width, value);
    return;
  }
  trace::Event event = Access(trace::Kind::kIoOut, width, value);
  event.port = port;
  if (device != nullptr) event.old = device->Peek(port, width);
  // Record before Out: a device may throw from it, as a platform reset does, and the event would
  // be lost.
  recorder_.Record(std::move(event));
  if (device != nullptr) device->Out(port, width, value);
}

uint64_t Bus::MmioRead(uint64_t address, int width) {
  MemoryDevice* device = MemoryOwner(address);
  uint64_t value = device ? device->Read(address, width) : AllOnes(width);
  if (Unrecorded()) return value;
  trace::Event event = Access(trace::Kind::kMmioRead, width, value);
  event.address = address;
  recorder_.Record(std::move(event));
  return value;
}

void Bus::MmioWrite(uint64_t address, int width, uint64_t value) {
  MemoryDevice* device = MemoryOwner(address);
  if (Unrecorded()) {
    if (device != nullptr) device->Write(address, width, value);
    return;
  }
  trace::Event event = Access(trace::Kind::kMmioWrite, width, value);
  event.address = address;
  if (device != nullptr) event.old = device->Peek(address, width);
  recorder_.Record(std::move(event));
  if (device != nullptr) device->Write(address, width, value);
}

}  // namespace board::devices
