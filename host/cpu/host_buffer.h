// Host memory behind an emulated RAM range. Pages the emulator (or the board)
// has touched are the only ones the kernel backs, so wiping a buffer back to
// zeros costs what was touched, not what was mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::cpu {

class HostBuffer {
 public:
  explicit HostBuffer(uint64_t size);
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // Zeros every page that has been touched since the buffer was made.
  void Wipe();

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace board::cpu
