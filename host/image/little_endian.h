// Little-endian integers at byte offsets, independent of the host's byte order
// and alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace board::image::detail {

template <typename T>
T LoadLittleEndian(std::span<const uint8_t> bytes, size_t offset) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

template <typename T>
void StoreLittleEndian(std::span<uint8_t> bytes, size_t offset, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace board::image::detail
