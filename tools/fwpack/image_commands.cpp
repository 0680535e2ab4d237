#include "tools/fwpack/image_commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <array>

#include "tools/fwpack/file_description.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/flash_contents.h"
#include "tools/fwpack/flash_edit.h"
#include "tools/fwpack/guid_names.h"
#include "tools/fwpack/inner_volumes.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

// "(compressed, PEI core)", "(DXE core)", or nothing.
std::string Notes(const ListedVolume& v) {
  std::vector<std::string> notes;
  if (v.compressed) notes.emplace_back("compressed");
  for (const ListedFile& f : v.files) {
    if (f.entry.file.type == kTypePeiCore) notes.emplace_back("PEI core");
    if (f.entry.file.type == kTypeDxeCore) notes.emplace_back("DXE core");
  }
  return notes.empty() ? "" : fmt::format(" ({})", fmt::join(notes, ", "));
}

void PrintVolume(const ListedVolume& v, std::ostream& out) {
  fmt::print(out, "Volume {}{}: {:#x} bytes, {} files, {:#x} bytes free\n", v.place, Notes(v),
             v.volume.length, v.files.size(), v.volume.length - v.volume.free_offset);
  for (const ListedFile& f : v.files) {
    const FirmwareFileView& file = f.entry.file;
    const bool ours = OurModuleNamed(file.name).has_value();
    const std::string line =
        fmt::format("{} {}  {:<12}  {:#8x}  {}", ours ? '*' : ' ', file.name.ToString(),
                    FileTypeName(file.type), file.size, f.ui_name);
    // A file without a name ends at its size, with no blanks after it.
    fmt::print(out, "{}\n", line.substr(0, line.find_last_not_of(' ') + 1));
  }
}

const ListedFile& FindOne(const FlashContents& contents, const FileSelector& which) {
  std::vector<const ListedFile*> matches;
  for (const ListedVolume& v : contents.volumes()) {
    for (const ListedFile& f : v.files) {
      if (which.Matches(f.entry.file)) matches.push_back(&f);
    }
  }
  if (matches.empty()) throw FormatError("no file named " + which.text() + " in the flash");
  if (matches.size() > 1) {
    throw FormatError(fmt::format("{} files are named {}; name the one meant by its GUID",
                                  matches.size(), which.text()));
  }
  return *matches.front();
}

Bytes StandAlone(const ListedFile& f) {
  Bytes bytes(f.bytes.begin(), f.bytes.end());
  SetFileState(bytes, ErasedBytes::kZeros);
  return bytes;
}

Bytes Pe32Body(const ListedFile& f) {
  for (const SectionView& s : ReadSections(f.entry.file.data)) {
    if (s.type == pi::section::kTypePe32) return Bytes(s.body.begin(), s.body.end());
  }
  throw FormatError("file " + f.entry.file.name.ToString() + " holds no PE32 section");
}

std::string Named(const ListedFile& f) {
  return f.ui_name.empty() ? f.entry.file.name.ToString()
                           : fmt::format("{} ({})", f.ui_name, f.entry.file.name.ToString());
}

}  // namespace

void ListCommand(const fs::path& flash, std::ostream& out) {
  const Bytes image = ReadWholeFile(flash);
  try {
    const FlashContents contents = FlashContents::Read(image);
    for (const ListedVolume& v : contents.volumes()) PrintVolume(v, out);
  } catch (const FormatError& error) {
    throw FormatError(flash.string() + ": " + error.what());
  }
  fmt::print(out, "* one of our modules\n");
}

void ExtractCommand(const fs::path& flash, const std::string& which, bool pe32_only,
                    const fs::path& output, std::ostream& out) {
  OutputFile written(output, std::span(&flash, 1));
  const Bytes image = ReadWholeFile(flash);
  const FlashContents contents = FlashContents::Read(image);
  const ListedFile& found = FindOne(contents, FileSelector(which));
  const Bytes bytes = pe32_only ? Pe32Body(found) : StandAlone(found);
  written.Commit(bytes);
  fmt::print(out, "fwpack: {}{}, {} bytes, written to {}\n", Named(found),
             pe32_only ? "'s PE32 image" : "", bytes.size(), output.string());
}

void RemoveCommand(const fs::path& flash, const std::string& which, const fs::path& output,
                   std::ostream& out) {
  OutputFile written(output, std::span(&flash, 1));
  Bytes image = ReadWholeFile(flash);
  RemoveFromFlash(image, FileSelector(which));
  written.Commit(image);
  fmt::print(out, "fwpack: {} removed, {} written\n", which, output.string());
}

void ReplaceCommand(const fs::path& flash, const std::string& which, const fs::path& replacement,
                    const fs::path& output, std::ostream& out) {
  const std::array inputs = {flash, replacement};
  OutputFile written(output, inputs);
  Bytes image = ReadWholeFile(flash);
  const Bytes ffs = ReadWholeFile(replacement);
  try {
    RefuseWhatIsNoFirmwareFile(ffs);
  } catch (const FormatError& error) {
    throw FormatError(replacement.string() + ": " + error.what());
  }
  const Placement placement = ReplaceInFlash(image, FileSelector(which), ffs);
  written.Commit(image);
  fmt::print(out, "fwpack: {} replaced by {} ({}), {} written\n", which, replacement.string(),
             placement == Placement::kInPlace ? "in its place" : "at the end of its volume",
             output.string());
}

}  // namespace fwpack
