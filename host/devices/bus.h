// The board's bus: routes every port and memory-mapped access to the device
// that decodes it and records the access in the trace. Ports that nothing
// decodes read as all ones and swallow writes, as on real hardware.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "host/cpu/device_handlers.h"
#include "host/trace/recorder.h"

namespace board::devices {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t In(uint16_t port, int width) = 0;
  virtual void Out(uint16_t port, int width, uint32_t value) = 0;
  // What a write to this port would overwrite, read without the side effects
  // of In (no counted reads, no clearing); none where it reaches no register.
  virtual std::optional<uint32_t> Peek(uint16_t port, int width) const = 0;
};

class MemoryDevice {
 public:
  virtual ~MemoryDevice() = default;
  virtual uint64_t Read(uint64_t address, int width) = 0;
  virtual void Write(uint64_t address, int width, uint64_t value) = 0;
  // As PortDevice::Peek, for a write at this address.
  virtual std::optional<uint64_t> Peek(uint64_t address, int width) const = 0;
};

struct MemoryRange {
  uint64_t base = 0;
  uint64_t size = 0;
  MemoryDevice* device = nullptr;
};

class Bus : public cpu::PortHandler, public cpu::MmioHandler {
 public:
  explicit Bus(trace::Recorder& recorder) : recorder_(recorder) {}

  void AttachPorts(uint16_t first, uint16_t last, PortDevice& device);
  void AttachMemory(uint64_t base, uint64_t size, MemoryDevice& device);
  const std::vector<MemoryRange>& memory_ranges() const { return memory_; }

  uint32_t PortIn(uint16_t port, int width) override;
  void PortOut(uint16_t port, int width, uint32_t value) override;
  uint64_t MmioRead(uint64_t address, int width) override;
  void MmioWrite(uint64_t address, int width, uint64_t value) override;

 private:
  PortDevice* PortOwner(uint16_t port) const;
  MemoryDevice* MemoryOwner(uint64_t address) const;
  // Whether the recorder keeps no accesses; it has then been told of this one.
  bool Unrecorded();

  trace::Recorder& recorder_;
  std::map<uint16_t, std::pair<uint16_t, PortDevice*>> ports_;  // first -> (last, device)
  // The last port looked up and its owner: code mostly goes on with the
  // port it used last (a POST-code pause writes port 0x80 thousands of times).
  mutable std::optional<std::pair<uint16_t, PortDevice*>> last_owner_;
  std::vector<MemoryRange> memory_;
};

}  // namespace board::devices
