#include "tools/fwpack/volume_edit.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/pi_formats.h"

namespace fwpack {
namespace {

namespace file = pi::file;

void Fill(std::span<uint8_t> bytes, ErasedBytes erased) {
  std::fill(bytes.begin(), bytes.end(), erased == ErasedBytes::kOnes ? 0xFF : 0x00);
}

void WriteAt(std::span<uint8_t> volume, size_t at, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
}

bool OnlyPadsAfter(const FirmwareVolume& volume, size_t index) {
  return std::all_of(volume.files.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     volume.files.end(),
                     [](const VolumeFile& f) { return f.file.type == file::kTypePad; });
}

// Where the space the file at `index` may use ends: the next file's header,
// or the volume's end for the last file that is not a pad.
size_t SpaceEnd(const FirmwareVolume& volume, size_t index) {
  if (OnlyPadsAfter(volume, index)) return volume.length;
  return volume.files[index + 1].offset;
}

void CheckNameIsFree(const FirmwareVolume& volume, size_t index, const FirmwareFileView& added) {
  for (size_t i = 0; i < volume.files.size(); ++i) {
    const FirmwareFileView& f = volume.files[i].file;
    if (i != index && f.type != file::kTypePad && f.name == added.name) {
      throw FormatError("the volume already holds another file named " + added.name.ToString());
    }
  }
}

bool FitsInPlace(const FirmwareVolume& volume, size_t index, const FirmwareFileView& added) {
  const size_t at = volume.files[index].offset;
  if ((at + file::kHeaderSize) % added.data_alignment != 0) return false;
  const size_t end = SpaceEnd(volume, index);
  const size_t used = AlignUp(at + added.size, file::kAlignment);
  if (used > end) return false;
  // What is left before the next file must take a pad file, or be nothing.
  return end == volume.length || used == end || end - used >= file::kHeaderSize;
}

}  // namespace

void RemoveFileAt(std::span<uint8_t> bytes, size_t index) {
  const FirmwareVolume volume = ReadFirmwareVolume(bytes);
  if (index >= volume.files.size()) throw FormatError("no such file in the volume");
  const VolumeFile& target = volume.files[index];
  if (OnlyPadsAfter(volume, index)) {
    size_t from = index;
    while (from > 0 && volume.files[from - 1].file.type == file::kTypePad) --from;
    Fill(bytes.subspan(volume.files[from].offset), volume.erased);
  } else {
    WriteAt(bytes, target.offset, BuildPadFile(target.file.size, volume.erased));
  }
  ReadFirmwareVolume(bytes);
}

Placement ReplaceFileAt(std::span<uint8_t> bytes, size_t index, const Bytes& ffs) {
  const FirmwareVolume volume = ReadFirmwareVolume(bytes);
  if (index >= volume.files.size()) throw FormatError("no such file in the volume");
  const FirmwareFileView added = ReadFirmwareFile(ffs, ErasedBytes::kZeros);
  if (added.size != ffs.size()) throw FormatError("the new file has bytes after its end");
  const FirmwareFileView& old = volume.files[index].file;
  if (added.type != old.type) {
    throw FormatError(fmt::format("the new file is of type {:#04x}, the one it replaces of {:#04x}",
                                  added.type, old.type));
  }
  CheckNameIsFree(volume, index, added);
  if (!FitsInPlace(volume, index, added)) {
    RemoveFileAt(bytes, index);
    AppendFiles(bytes, std::span(&ffs, 1));
    return Placement::kAtTheEnd;
  }
  const size_t at = volume.files[index].offset;
  const size_t end = SpaceEnd(volume, index);
  Fill(bytes.subspan(at, end - at), volume.erased);
  WriteAt(bytes, at, ffs);
  SetFileState(bytes.subspan(at, added.size), volume.erased);
  const size_t used = AlignUp(at + added.size, file::kAlignment);
  if (end != volume.length && used != end) {
    WriteAt(bytes, used, BuildPadFile(end - used, volume.erased));
  }
  ReadFirmwareVolume(bytes);
  return Placement::kInPlace;
}

}  // namespace fwpack
