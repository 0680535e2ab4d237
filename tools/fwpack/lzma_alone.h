// LZMA data in the "alone" form that firmware's compressed sections hold:
// 5 property bytes (lc/lp/pb and the dictionary size), the 8-byte
// uncompressed size, then the stream.
#pragma once

#include <cstdint>
#include <span>

#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

inline constexpr size_t kLzmaAloneHeaderSize = 13;

// Throws FormatError for data liblzma cannot decode, and for data that
// decodes to more than `limit` bytes or to another size than its header
// states, stopping as soon as either is known.
Bytes DecodeLzmaAlone(std::span<const uint8_t> compressed, uint64_t limit);

// Encodes with lc=3, lp=0, pb=2 and the given dictionary size, and writes
// the real uncompressed size into the header: decoders in firmware refuse
// the "size unknown" marker. A dictionary larger than the data is cut to the
// smallest power of two that holds it: the rest would find nothing and cost
// the encoder about ten times its size in memory.
Bytes EncodeLzmaAlone(std::span<const uint8_t> data, uint32_t dictionary_size);

// The dictionary size that an alone header names.
uint32_t LzmaAloneDictionarySize(std::span<const uint8_t> compressed);

}  // namespace fwpack
