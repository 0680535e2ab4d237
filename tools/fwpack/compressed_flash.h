// A flash image whose main volume holds its inner volumes compressed: one
// volume-image file with one LZMA GUID-defined section, whose decompressed
// data is a run of sections among which the PEI and the DXE volumes lie.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

// Which inner volume takes the files: the one holding the PEI core or the
// one holding the DXE core.
enum class InnerVolume { kPei, kDxe };

// Parses "pei" or "dxe"; throws FormatError.
InnerVolume InnerVolumeNamed(std::string_view name);

// Decompresses the main volume of `flash` (the volume at offset 0), adds
// the stand-alone firmware files to the free space of the inner volume,
// recompresses, and rewrites the compressed file and its volume in place.
// Inner volumes keep their sizes; the flash image keeps its size. A PEIM
// must go into the PEI volume and a driver into the DXE one, each built for
// the processor of the core that dispatches it.
void InsertIntoCompressedVolume(Bytes& flash, InnerVolume target, std::span<const Bytes> files);

// Decompresses the main volume of `flash`, lets `edit` change the data,
// recompresses with the same LZMA properties and rewrites the compressed
// file and its volume in place; the flash image keeps its size.
void EditCompressedVolume(Bytes& flash, const std::function<void(Bytes&)>& edit);

// The decompressed data of the main volume, for inspection.
Bytes DecompressedMainVolume(std::span<const uint8_t> flash);

}  // namespace fwpack
