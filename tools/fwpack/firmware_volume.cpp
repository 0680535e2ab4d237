/*
 * Reads a firmware volume into a list of file views and adds files to its free space in place. The
 * header comes first, because its length, erase polarity and alignment limit govern how the files
 * are read. AppendFiles relies on the same reader to find the free space, to look for repeated
 * names and to verify the result. The views point into the caller's buffer, so they are valid only
 * as long as it is.
 */
#include "tools/fwpack/firmware_volume.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace fv = pi::volume;
namespace file = pi::file;

uint8_t ErasedByte(ErasedBytes erased) {
  return erased == ErasedBytes::kOnes ? 0xFF : 0x00;
}

bool AllErased(std::span<const uint8_t> bytes, ErasedBytes erased) {
  const uint8_t value = ErasedByte(erased);
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// Raw and pad files hold bytes, not sections.
bool HoldsSections(uint8_t type) {
  constexpr uint8_t kTypeRaw = 0x01;
  return type != kTypeRaw && type != file::kTypePad;
}

FirmwareVolume ReadHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < fv::kMinimumHeader) throw FormatError("too small for a volume header");
  if (ReadLe(bytes, fv::kSignature, 4) != fv::kSignatureValue) {
    throw FormatError("no volume signature (_FVH)");
  }
  if (bytes[fv::kRevision] != fv::kRevisionValue) {
    throw FormatError(fmt::format("volume revision {}, not 2", bytes[fv::kRevision]));
  }
  FirmwareVolume volume;
  const uint64_t length = ReadLe64(bytes, fv::kLength);
  volume.header_length = ReadLe(bytes, fv::kHeaderLength, 2);
  // The length is compared as 64 bits, before it is narrowed to size_t. Once these tests pass, the
  // header lies within the volume and the volume within the span.
  if (length > bytes.size() || volume.header_length < fv::kMinimumHeader ||
      volume.header_length > length) {
    throw FormatError(fmt::format("volume length {:#x} or header length {:#x} does not fit", length,
                                  volume.header_length));
  }
  volume.length = static_cast<size_t>(length);
  // The sum includes the stored checksum, so an intact header gives zero.
  if (Sum16(bytes.first(volume.header_length)) != 0) {
    throw FormatError("volume header checksum is wrong");
  }
  const uint32_t attributes = ReadLe(bytes, fv::kAttributes, 4);
  volume.erased = (attributes & fv::kErasePolarity) ? ErasedBytes::kOnes : ErasedBytes::kZeros;
  // The field holds a power of two: a value of 4 means 16 bytes.
  volume.largest_file_alignment = size_t{1}
                                  << ((attributes >> fv::kAlignmentShift) & fv::kAlignmentMask);
  return volume;
}

void CheckFile(const FirmwareVolume& volume, const VolumeFile& entry) {
  const FirmwareFileView& f = entry.file;
  // Alignment applies to the data, not the header. A header at 0x68 puts its data at 0x80, which
  // satisfies a 128-byte alignment.
  const size_t data_offset = entry.offset + file::kHeaderSize;
  if (f.data_alignment > volume.largest_file_alignment) {
    throw FormatError(fmt::format("file {} asks for {}-byte alignment; the volume offers {}",
                                  f.name.ToString(), f.data_alignment,
                                  volume.largest_file_alignment));
  }
  if (data_offset % f.data_alignment != 0) {
    throw FormatError(fmt::format("file {} has its data at {:#x}, not on a {}-byte boundary",
                                  f.name.ToString(), data_offset, f.data_alignment));
  }
  // Called for its checks alone; the sections it returns are dropped.
  if (HoldsSections(f.type)) ReadSections(f.data);
}

}  // namespace

FirmwareVolume ReadFirmwareVolume(std::span<const uint8_t> bytes) {
  FirmwareVolume volume = ReadHeader(bytes);
  const std::span<const uint8_t> content = bytes.first(volume.length);
  size_t offset = volume.header_length;
  // Keeps the unrounded end of the last file, so the filler up to the next 8-byte boundary must be
  // erased too.
  volume.free_offset = offset;
  while (true) {
    offset = AlignUp(offset, file::kAlignment);
    // The room test comes first, so subspan is not asked for bytes past the volume. A tail too
    // short for a header ends the list but must still be erased.
    if (offset + file::kHeaderSize > volume.length ||
        AllErased(content.subspan(offset, file::kHeaderSize), volume.erased)) {
      break;
    }
    VolumeFile entry{offset, ReadFirmwareFile(content.subspan(offset), volume.erased)};
    CheckFile(volume, entry);
    volume.files.push_back(entry);
    // ReadFirmwareFile refuses sizes below the header's, so the offset grows on each pass and the
    // loop ends.
    offset += entry.file.size;
    volume.free_offset = offset;
  }
  if (!AllErased(content.subspan(volume.free_offset), volume.erased)) {
    throw FormatError(
        fmt::format("bytes after the last file (from {:#x}) are not erased", volume.free_offset));
  }
  return volume;
}

std::vector<size_t> AppendFiles(std::span<uint8_t> bytes, std::span<const Bytes> files) {
  const FirmwareVolume volume = ReadFirmwareVolume(bytes);
  std::vector<size_t> placed;
  size_t at = AlignUp(volume.free_offset, file::kAlignment);
  for (const Bytes& ffs : files) {
    // A file to add is stand-alone, so its state is read as not inverted; SetFileState converts it
    // after the copy.
    const FirmwareFileView f = ReadFirmwareFile(ffs, ErasedBytes::kZeros);
    if (f.size != ffs.size()) throw FormatError("a file to add has bytes after its end");
    // Of two files with one name a dispatcher starts only one.
    for (const VolumeFile& present : ReadFirmwareVolume(bytes).files) {
      // The volume is read afresh for each file, so those placed earlier in this call count as
      // present.
      if (present.file.type != file::kTypePad && present.file.name == f.name) {
        throw FormatError("the volume already holds a file named " + f.name.ToString());
      }
    }
    // With at = 0x48 and 128-byte alignment the data would fall at 0x60. Then 0x48 + 0x30 = 0x78
    // rounds up to 0x80, the header goes to 0x68, and a pad file fills the 0x20 bytes between.
    size_t header = at;
    if ((header + file::kHeaderSize) % f.data_alignment != 0) {
      // The pad file needs room for its own header before the aligned file.
      header = AlignUp(at + 2 * file::kHeaderSize, f.data_alignment) - file::kHeaderSize;
    }
    // When this throws, files added earlier in the call are already in the buffer.
    if (header + f.size > volume.length) {
      throw FormatError(fmt::format("file {} ({} bytes) does not fit in the volume's free space",
                                    f.name.ToString(), f.size));
    }
    // Rounding started two headers past at, so a gap is at least one header wide, as BuildPadFile
    // requires.
    if (header != at) {
      const Bytes pad = BuildPadFile(header - at, volume.erased);
      std::copy(pad.begin(), pad.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    auto target = bytes.subspan(header, f.size);
    // The volume's alignment limit and the file's sections are not tested before this copy; the
    // next reading of the volume refuses a file that breaks them.
    std::copy(ffs.begin(), ffs.end(), target.begin());
    SetFileState(target, volume.erased);
    placed.push_back(header);
    at = AlignUp(header + f.size, file::kAlignment);
  }
  // Everything written must read back as the dispatcher will read it.
  ReadFirmwareVolume(bytes);
  return placed;
}

}  // namespace fwpack
