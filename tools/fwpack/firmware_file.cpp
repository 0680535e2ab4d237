/*
 * Builds firmware files as byte buffers and reads them back with their size, checksums and state
 * verified. The public builders all end in BuildFile, which shares HeaderChecksum and StoredState
 * with ReadFirmwareFile, so both sides agree on what a valid file is. The view the reader returns
 * points into the caller's bytes, which must outlive it.
 */
#include "tools/fwpack/firmware_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/pi_formats.h"

namespace fwpack {
namespace {

namespace file = pi::file;

// The attribute stores an index into kDataAlignments, not the alignment itself. Only an exact
// entry matches, so other values must go through NameableAlignment first.
uint8_t AlignmentAttribute(size_t alignment) {
  for (uint8_t value = 0; value < std::size(file::kDataAlignments); ++value) {
    if (file::kDataAlignments[value] == alignment) {
      return static_cast<uint8_t>(value << file::kAttribDataAlignmentShift);
    }
  }
  throw FormatError(fmt::format("no data-alignment attribute names {} bytes", alignment));
}

size_t AlignmentOfAttributes(uint8_t attributes) {
  // This bit selects a second range of alignments that the table does not cover, so it is refused
  // before the index is used.
  if (attributes & file::kAttribDataAlignment2) {
    throw FormatError("file asks for a data alignment above 64 KiB");
  }
  return file::kDataAlignments[(attributes & file::kAttribDataAlignmentMask) >>
                               file::kAttribDataAlignmentShift];
}

uint8_t StoredState(ErasedBytes erased) {
  return erased == ErasedBytes::kOnes ? file::kStateValidErasedOnes : file::kStateValidErasedZeros;
}

// The header checksum makes the header sum to zero with the state and the
// file checksum counted as zero.
uint8_t HeaderChecksum(std::span<const uint8_t> header) {
  // Works on a copy cut to the header, so callers may pass a whole file, but at least kHeaderSize
  // bytes. If the remaining bytes sum to 0xF0 modulo 256, the result is 0x10.
  Bytes copy(header.begin(), header.begin() + file::kHeaderSize);
  copy[file::kHeaderChecksum] = 0;
  copy[file::kFileChecksum] = 0;
  copy[file::kState] = 0;
  return static_cast<uint8_t>(-Sum8(copy));
}

Bytes BuildFile(const Guid& name, uint8_t type, uint8_t attributes, std::span<const uint8_t> data,
                ErasedBytes erased) {
  size_t size = file::kHeaderSize + data.size();
  // The size goes into a three-byte field below, so the limit is tested before anything is
  // written.
  if (size > file::kLargestSize) {
    throw FormatError(fmt::format("file of {} bytes needs the large-file form", size));
  }
  Bytes bytes(name.bytes.begin(), name.bytes.end());
  bytes.resize(file::kHeaderSize, 0);
  bytes[file::kType] = type;
  bytes[file::kAttributes] = attributes;
  WriteLe(bytes, file::kSize, 3, size);
  // Needs the name, type, attributes and size in place, because it covers them. The two bytes set
  // after it are left out of the sum, so their order does not matter.
  bytes[file::kHeaderChecksum] = HeaderChecksum(bytes);
  // With the checksum attribute set, the data and this byte together sum to zero modulo 256.
  // Without it the byte is a fixed marker and the data goes unchecked.
  bytes[file::kFileChecksum] = (attributes & file::kAttribChecksum)
                                   ? static_cast<uint8_t>(-Sum8(data))
                                   : file::kFixedFileChecksum;
  bytes[file::kState] = StoredState(erased);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

}  // namespace

size_t NameableAlignment(size_t alignment) {
  // The first entry that is large enough wins, which is the smallest one only while the table is
  // in ascending order.
  for (uint32_t nameable : file::kDataAlignments) {
    if (nameable >= alignment) return nameable;
  }
  throw FormatError(fmt::format("no data-alignment attribute reaches {} bytes", alignment));
}

Bytes BuildFirmwareFile(const Guid& name, uint8_t type, std::span<const uint8_t> data,
                        size_t data_alignment, ErasedBytes erased) {
  // Files start on 8-byte boundaries and their header is 24 bytes, so data
  // is 8-byte aligned without asking.
  size_t nameable = data_alignment <= file::kAlignment ? 1 : NameableAlignment(data_alignment);
  uint8_t attributes = file::kAttribChecksum | AlignmentAttribute(nameable);
  return BuildFile(name, type, attributes, data, erased);
}

Bytes BuildPadFile(size_t size, ErasedBytes erased) {
  // A size equal to the header gives a pad without data; a smaller one would wrap the unsigned
  // subtraction below.
  if (size < file::kHeaderSize) throw FormatError("a pad file cannot be smaller than its header");
  Guid unnamed;
  unnamed.bytes.fill(0xFF);
  const Bytes data(size - file::kHeaderSize, erased == ErasedBytes::kOnes ? 0xFF : 0x00);
  return BuildFile(unnamed, file::kTypePad, 0, data, erased);
}

Bytes RebuildFirmwareFile(const FirmwareFileView& old, std::span<const uint8_t> data,
                          ErasedBytes erased) {
  // The old attributes carry over unchanged, so the caller must still place the file where its
  // data meets the old alignment.
  return BuildFile(old.name, old.type, old.attributes, data, erased);
}

void SetFileState(std::span<uint8_t> bytes, ErasedBytes erased) {
  bytes[file::kState] = StoredState(erased);
}

FirmwareFileView ReadFirmwareFile(std::span<const uint8_t> bytes, ErasedBytes erased) {
  // The span may run on past the file, for instance to the end of the volume; the stored size
  // decides where the file ends.
  if (bytes.size() < file::kHeaderSize) throw FormatError("file header runs past the volume");
  FirmwareFileView view;
  std::copy_n(bytes.begin(), 16, view.name.bytes.begin());
  view.type = bytes[file::kType];
  view.attributes = bytes[file::kAttributes];
  const std::string where = "file " + view.name.ToString();
  if (view.attributes & file::kAttribLargeFile) {
    throw FormatError(where + " uses the large-file form, which fwpack does not read");
  }
  view.size = ReadLe(bytes, file::kSize, 3);
  // The lower bound keeps the data length below from wrapping, and the upper bound keeps the data
  // inside the span.
  if (view.size < file::kHeaderSize || view.size > bytes.size()) {
    throw FormatError(fmt::format("{} has size {:#x}, which does not fit", where, view.size));
  }
  if (bytes[file::kHeaderChecksum] != HeaderChecksum(bytes)) {
    throw FormatError(where + " has a wrong header checksum");
  }
  view.data = bytes.subspan(file::kHeaderSize, view.size - file::kHeaderSize);
  const uint8_t expected = (view.attributes & file::kAttribChecksum)
                               ? static_cast<uint8_t>(-Sum8(view.data))
                               : file::kFixedFileChecksum;
  if (bytes[file::kFileChecksum] != expected) {
    throw FormatError(where + " has a wrong file checksum");
  }
  // The byte must match as a whole, so a file with any further state bit set is refused.
  if (bytes[file::kState] != StoredState(erased)) {
    throw FormatError(
        fmt::format("{} has state {:#04x}, not a valid file's", where, bytes[file::kState]));
  }
  view.data_alignment = AlignmentOfAttributes(view.attributes);
  return view;
}

}  // namespace fwpack
