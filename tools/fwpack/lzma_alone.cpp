/*
 * Decodes and encodes LZMA data in memory through liblzma. Each direction sets up a stream, gives
 * it to a guard and lets Run drive it, then checks or fills in the header's size field.
 */
#include "tools/fwpack/lzma_alone.h"

#include <lzma.h>

#include <fmt/format.h>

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

// Runs a set-up stream over all of `input` to its end.
Bytes Run(lzma_stream& stream, std::span<const uint8_t> input, const char* what) {
  Bytes output;
  stream.next_in = input.data();
  stream.avail_in = input.size();
  while (true) {
    // Adds a full chunk, then cuts off what was not filled. Growing may move the buffer, so
    // next_out is set again on each pass.
    output.resize(output.size() + kChunk);
    stream.next_out = output.data() + output.size() - kChunk;
    stream.avail_out = kChunk;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    output.resize(output.size() - stream.avail_out);
    if (result == LZMA_STREAM_END) return output;
    if (result != LZMA_OK) {
      throw FormatError(
          fmt::format("LZMA {} failed (liblzma error {})", what, static_cast<int>(result)));
    }
  }
}

}  // namespace

Bytes DecodeLzmaAlone(std::span<const uint8_t> compressed) {
  lzma_stream raw = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&raw, UINT64_MAX) != LZMA_OK) throw FormatError("no LZMA decoder");
  Stream stream(&raw);
  Bytes data = Run(raw, compressed, "decoding");
  // Decoding has succeeded by now, so the header is known to be complete.
  const uint64_t stated = ReadLe64(compressed, kUncompressedSizeField);
  if (stated != UINT64_MAX && stated != data.size()) {
    throw FormatError(
        fmt::format("LZMA header says {} bytes; the stream holds {}", stated, data.size()));
  }
  return data;
}

Bytes EncodeLzmaAlone(std::span<const uint8_t> data, uint32_t dictionary_size) {
  lzma_options_lzma options;
  // The preset fills in all the options; the assignments below then override four of them.
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) throw FormatError("no LZMA preset");
  options.dict_size = dictionary_size;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  lzma_stream raw = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&raw, &options) != LZMA_OK) throw FormatError("no LZMA encoder");
  Stream stream(&raw);
  Bytes compressed = Run(raw, data, "encoding");
  // The field lies outside the coded stream, so it can be overwritten in place.
  WriteLe(compressed, kUncompressedSizeField, 8, data.size());
  return compressed;
}

uint32_t LzmaAloneDictionarySize(std::span<const uint8_t> compressed) {
  return ReadLe(compressed, kDictionarySizeField, 4);
}

}  // namespace fwpack
