// Little-endian fields in byte buffers, and the 8- and 16-bit sums that
// firmware-storage checksums are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fwpack {

using Bytes = std::vector<uint8_t>;

// Input that is not what fwpack was asked to read or build; the message
// says where and why.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline uint32_t ReadLe(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  if (offset + width > bytes.size()) throw FormatError("field beyond the end of its structure");
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

inline uint64_t ReadLe64(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLe(bytes, offset, 4) | uint64_t{ReadLe(bytes, offset + 4, 4)} << 32;
}

inline void WriteLe(std::span<uint8_t> bytes, size_t offset, size_t width, uint64_t value) {
  if (offset + width > bytes.size()) throw FormatError("field beyond the end of its structure");
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLe(Bytes& bytes, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

// The sum of the buffer read as little-endian 16-bit words.
inline uint16_t Sum16(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum = static_cast<uint16_t>(sum + (bytes[i] | bytes[i + 1] << 8));
  }
  return sum;
}

inline size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace fwpack
