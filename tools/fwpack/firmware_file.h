// Firmware files: a 24-byte header (name, checksums, type, attributes,
// size, state) and the file's data, as they lie in a firmware volume.
#pragma once

#include <cstdint>
#include <span>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/guid.h"

namespace fwpack {

// How the state bits are stored: inverted in a volume whose erased bytes
// read as ones. A stand-alone file keeps them as they are set, not inverted.
enum class ErasedBytes { kZeros, kOnes };

// A file of `type` named `name` holding `data`, whose start must lie on a
// `data_alignment` boundary of the volume (rounded up to an alignment the
// attribute can name). Both checksums cover what they must.
Bytes BuildFirmwareFile(const Guid& name, uint8_t type, std::span<const uint8_t> data,
                        size_t data_alignment, ErasedBytes erased = ErasedBytes::kZeros);

// A pad file of `size` bytes (header included), its data erased.
Bytes BuildPadFile(size_t size, ErasedBytes erased);

struct FirmwareFileView {
  Guid name;
  uint8_t type = 0;
  uint8_t attributes = 0;
  size_t size = 0;
  size_t data_alignment = 1;
  std::span<const uint8_t> data;
};

// The file `old` around new data: name, type and attributes kept, size and
// checksums following the data.
Bytes RebuildFirmwareFile(const FirmwareFileView& old, std::span<const uint8_t> data,
                          ErasedBytes erased);

// Reads the file at the start of `bytes` and checks its header checksum,
// its file checksum, its size and its state; throws FormatError.
FirmwareFileView ReadFirmwareFile(std::span<const uint8_t> bytes, ErasedBytes erased);

// Rewrites the state of a built file for a volume with the given erased
// bytes; the checksums do not cover the state.
void SetFileState(std::span<uint8_t> file, ErasedBytes erased);

// The smallest data alignment the attribute can name that is at least
// `alignment`; throws FormatError beyond 64 KiB.
size_t NameableAlignment(size_t alignment);

}  // namespace fwpack
