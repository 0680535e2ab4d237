#include "tools/fwpack/lzma_alone.h"

#include <lzma.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace fwpack {
namespace {

constexpr size_t kDictionarySizeField = 1;
constexpr size_t kUncompressedSizeField = 5;
constexpr size_t kChunk = 1 << 20;

// Frees what liblzma allocated inside the stream, not the lzma_stream itself, which is a local.
// The guard is declared after that local, so it runs first, also when Run throws.
struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};
using Stream = std::unique_ptr<lzma_stream, StreamEnd>;

// The most memory the decoder may take for its dictionary: firmware's own
// decoders give theirs a few MiB (OVMF's stream asks for 16).
constexpr uint64_t kDecoderMemoryLimit = 128u << 20;

// Runs a set-up stream over all of `input` to its end; more than `limit`
// bytes of output are refused as soon as they are made.
Bytes Run(lzma_stream& stream, std::span<const uint8_t> input, const char* what,
          uint64_t limit = UINT64_MAX) {
  Bytes output;
  stream.next_in = input.data();
  stream.avail_in = input.size();
  while (true) {
    output.resize(output.size() + kChunk);
    stream.next_out = output.data() + output.size() - kChunk;
    stream.avail_out = kChunk;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    output.resize(output.size() - stream.avail_out);
    if (output.size() > limit) {
      throw FormatError(fmt::format("LZMA data decodes to more than {} bytes", limit));
    }
    if (result == LZMA_STREAM_END) return output;
    if (result == LZMA_MEMLIMIT_ERROR) {
      throw FormatError(fmt::format("LZMA data asks for a dictionary of more than {} MiB",
                                    kDecoderMemoryLimit >> 20));
    }
    if (result != LZMA_OK) {
      throw FormatError(
          fmt::format("LZMA {} failed (liblzma error {})", what, static_cast<int>(result)));
    }
  }
}

// The smallest power of two that holds `size` bytes, and liblzma's smallest
// dictionary at least.
uint32_t DictionaryHolding(size_t size) {
  uint32_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < size && dictionary < (1u << 31)) dictionary <<= 1;
  return dictionary;
}

}  // namespace

Bytes DecodeLzmaAlone(std::span<const uint8_t> compressed, uint64_t limit) {
  if (compressed.size() < kLzmaAloneHeaderSize) throw FormatError("LZMA data without its header");
  const uint64_t stated = ReadLe64(compressed, kUncompressedSizeField);
  const bool known = stated != UINT64_MAX;
  if (known && stated > limit) {
    throw FormatError(
        fmt::format("LZMA header says {} bytes, more than the {} fwpack takes", stated, limit));
  }
  lzma_stream raw = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&raw, kDecoderMemoryLimit) != LZMA_OK) {
    throw FormatError("no LZMA decoder");
  }
  Stream stream(&raw);
  Bytes data = Run(raw, compressed, "decoding", known ? stated : limit);
  if (known && stated != data.size()) {
    throw FormatError(
        fmt::format("LZMA header says {} bytes; the stream holds {}", stated, data.size()));
  }
  return data;
}

Bytes EncodeLzmaAlone(std::span<const uint8_t> data, uint32_t dictionary_size) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) throw FormatError("no LZMA preset");
  options.dict_size = std::min(dictionary_size, DictionaryHolding(data.size()));
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  lzma_stream raw = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&raw, &options) != LZMA_OK) throw FormatError("no LZMA encoder");
  Stream stream(&raw);
  Bytes compressed = Run(raw, data, "encoding");
  WriteLe(compressed, kUncompressedSizeField, 8, data.size());
  return compressed;
}

uint32_t LzmaAloneDictionarySize(std::span<const uint8_t> compressed) {
  return ReadLe(compressed, kDictionarySizeField, 4);
}

}  // namespace fwpack
