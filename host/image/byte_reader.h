// Bounds-checked reads from an untrusted buffer: either the file as it lies on
// disk or the image as it lies in memory. Every read past the end becomes an
// ImageError instead of undefined behaviour.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/image/hex_text.h"
#include "host/image/little_endian.h"
#include "host/image/pe_image.h"

namespace board::image::detail {

class ByteReader {
 public:
  // `what` names the buffer in error messages ("file", "image").
  ByteReader(std::span<const uint8_t> bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  uint64_t size() const { return bytes_.size(); }

  // 64-bit arithmetic so that offset + length cannot wrap for 32-bit fields.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  uint8_t U8(uint64_t offset) const { return Read<uint8_t>(offset); }
  uint16_t U16(uint64_t offset) const { return Read<uint16_t>(offset); }
  uint32_t U32(uint64_t offset) const { return Read<uint32_t>(offset); }
  uint64_t U64(uint64_t offset) const { return Read<uint64_t>(offset); }

  std::span<const uint8_t> Bytes(uint64_t offset, uint64_t length) const {
    Require(offset, length);
    return bytes_.subspan(offset, length);
  }

 private:
  template <typename T>
  T Read(uint64_t offset) const {
    Require(offset, sizeof(T));
    return LoadLittleEndian<T>(bytes_, offset);
  }

  void Require(uint64_t offset, uint64_t length) const {
    if (!Contains(offset, length)) {
      throw ImageError(what_ + " truncated: needs " + Hex(length) + " bytes at offset " +
                       Hex(offset) + " but holds only " + Hex(bytes_.size()));
    }
  }

  std::span<const uint8_t> bytes_;
  std::string what_;
};

}  // namespace board::image::detail
