// Sections, the parts a firmware file's data is made of: each a 4-byte
// header (3-byte size, type) and a body, on 4-byte boundaries of the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

struct SectionView {
  uint8_t type = 0;
  size_t offset = 0;  // from the start of the data that holds the section
  size_t size = 0;    // header included
  std::span<const uint8_t> body;
};

// Appends sections to a file's data. A body that needs more than the
// 4-byte alignment of sections gets a raw section before it that moves it
// there, alignments counted from the start of the data.
class SectionWriter {
 public:
  void Add(uint8_t type, std::span<const uint8_t> body, size_t body_alignment = 4);
  // The largest alignment a body asked for.
  size_t alignment() const { return alignment_; }
  const Bytes& data() const { return data_; }

 private:
  void AddPadding(size_t body_offset, size_t body_alignment);
  Bytes data_;
  size_t alignment_ = 4;
};

// Every section in `data`, in order; throws FormatError when a section does
// not fit or the data does not end with its last section.
std::vector<SectionView> ReadSections(std::span<const uint8_t> data);

}  // namespace fwpack
