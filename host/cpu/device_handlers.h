// What devices implement to answer the processor's port instructions and its
// loads and stores in memory-mapped ranges.
#pragma once

#include <cstdint>

namespace board::cpu {

class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual uint32_t PortIn(uint16_t port, int width) = 0;
  virtual void PortOut(uint16_t port, int width, uint32_t value) = 0;
};

class MmioHandler {
 public:
  virtual ~MmioHandler() = default;
  virtual uint64_t MmioRead(uint64_t address, int width) = 0;
  virtual void MmioWrite(uint64_t address, int width, uint64_t value) = 0;
};

}  // namespace board::cpu
