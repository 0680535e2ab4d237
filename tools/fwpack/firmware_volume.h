// Firmware volumes: a header with its block map, then firmware files on
// 8-byte boundaries up to the free space, whose bytes are all erased.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/firmware_file.h"

namespace fwpack {

struct VolumeFile {
  size_t offset = 0;  // of the header, from the volume's start
  FirmwareFileView file;
};

struct FirmwareVolume {
  size_t length = 0;
  size_t header_length = 0;
  ErasedBytes erased = ErasedBytes::kOnes;
  // The largest data alignment a file in this volume may ask for.
  size_t largest_file_alignment = 1;
  std::vector<VolumeFile> files;
  // Where the free space begins: the end of the last file.
  size_t free_offset = 0;
};

// Reads the volume at the start of `bytes` and checks what a dispatcher
// relies on: signature, revision, header checksum, length, every file's
// checksums, size, state and data alignment, the sections of every file
// that holds sections, and free space that is all erased. Throws FormatError.
FirmwareVolume ReadFirmwareVolume(std::span<const uint8_t> bytes);

// Writes stand-alone firmware files into the free space of the volume at
// the start of `volume`, in order, each preceded by a pad file where its
// data alignment needs one. The volume keeps its length. Returns where
// each file's header landed.
std::vector<size_t> AppendFiles(std::span<uint8_t> volume, std::span<const Bytes> files);

}  // namespace fwpack
