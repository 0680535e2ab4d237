#include "tools/fwpack/commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/file_description.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/manifest.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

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
    DescribeStandAloneFile(ffs);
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
      fmt::print(out, "{}: {}\n", file.string(), DescribeStandAloneFile(ReadWholeFile(file)));
    } catch (const FormatError& error) {
      throw FormatError(file.string() + ": " + error.what());
    }
  }
}

}  // namespace fwpack
