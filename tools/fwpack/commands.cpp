#include "tools/fwpack/commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/depex.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/manifest.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;
namespace section = pi::section;

std::string TypeName(uint8_t type) {
  switch (type) {
    case pi::file::kTypePeim:
      return "PEIM";
    case pi::file::kTypeDriver:
      return "driver";
    case pi::file::kTypeSmm:
      return "SMM driver";
    default:
      return fmt::format("type {:#04x}", type);
  }
}

std::string UiName(std::span<const uint8_t> body) {
  std::string name;
  for (size_t i = 0; i + 1 < body.size(); i += 2) {
    const unsigned code = body[i] | body[i + 1] << 8;
    if (code == 0) break;
    name += code < 0x80 ? static_cast<char>(code) : '?';
  }
  return name;
}

// One line about a stand-alone file; throws FormatError when it is not one
// a dispatcher can use.
std::string Describe(std::span<const uint8_t> bytes) {
  const FirmwareFileView f = ReadFirmwareFile(bytes, ErasedBytes::kZeros);
  if (f.size != bytes.size()) throw FormatError("bytes after the file's end");
  std::string ui = "?";
  size_t depex_count = 0;
  size_t image_offset = 0;
  bool image = false;
  for (const SectionView& s : ReadSections(f.data)) {
    if (s.type == section::kTypeUserInterface) ui = UiName(s.body);
    if (s.type == section::kTypePeiDepex || s.type == section::kTypeDxeDepex ||
        s.type == section::kTypeSmmDepex) {
      depex_count = ReadAllOfDepex(s.body).size();
    }
    if (s.type == section::kTypePe32) {
      image = true;
      image_offset = pi::file::kHeaderSize + static_cast<size_t>(s.body.data() - f.data.data());
    }
  }
  if (!image) throw FormatError("no PE32 section");
  return fmt::format(
      "{} {} {}, {} bytes, data aligned to {}, image at +{:#x}, depex {}", ui, TypeName(f.type),
      f.name.ToString(), f.size, f.data_alignment, image_offset,
      depex_count == 0 ? std::string("TRUE") : fmt::format("{} interface(s)", depex_count));
}

}  // namespace

void PackCommand(const fs::path& manifest, const fs::path& image_dir, const fs::path& out_dir,
                 std::ostream& out) {
  const std::vector<ModuleFileEntry> entries = ReadManifest(manifest);
  std::error_code error;
  fs::create_directories(out_dir, error);
  if (error) throw FileError("cannot create " + out_dir.string() + ": " + error.message());
  for (const ModuleFileEntry& entry : entries) {
    const fs::path source = image_dir / (entry.module + ".efi");
    const Bytes image = ReadWholeFile(source);
    const Bytes ffs = BuildModuleFile(entry, image);
    Describe(ffs);
    // An unchanged file keeps its time, so that what is built from it is not.
    const fs::path target = out_dir / (entry.module + ".ffs");
    if (fs::exists(target) && ReadWholeFile(target) == ffs) continue;
    OutputFile(target, std::span(&source, 1)).Commit(ffs);
  }
  fmt::print(out, "fwpack: {} firmware files in {}\n", entries.size(), out_dir.string());
}

void InsertCommand(const fs::path& flash, const std::string& volume,
                   const std::vector<fs::path>& files, const fs::path& output, std::ostream& out) {
  const InnerVolume target = InnerVolumeNamed(volume);
  std::vector<fs::path> inputs = files;
  inputs.push_back(flash);
  OutputFile written(output, inputs);
  Bytes image = ReadWholeFile(flash);
  std::vector<Bytes> contents;
  for (const fs::path& file : files) contents.push_back(ReadWholeFile(file));
  InsertIntoCompressedVolume(image, target, contents);
  written.Commit(image);
  fmt::print(out, "fwpack: {} files added to the {} volume of {}\n", files.size(), volume,
             output.string());
}

void CheckCommand(const std::vector<fs::path>& files, std::ostream& out) {
  for (const fs::path& file : files) {
    try {
      fmt::print(out, "{}: {}\n", file.string(), Describe(ReadWholeFile(file)));
    } catch (const FormatError& error) {
      throw FormatError(file.string() + ": " + error.what());
    }
  }
}

}  // namespace fwpack
