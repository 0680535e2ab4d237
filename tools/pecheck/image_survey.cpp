/*
 * Turns a command-line path into a list of images and checks each one. Bad paths end the survey
 * with UnreadablePath, while an image that fails to parse becomes a violation in its own report,
 * so the images after it still get checked. For images found through a directory, the check also
 * compares the image with the file of the same name in the unstripped directory beside it.
 */
#include "tools/pecheck/image_survey.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "host/image/pe_image.h"
#include "tools/pecheck/flash_layout.h"

namespace pecheck {
namespace {

namespace fs = std::filesystem;
using board::image::ImageError;
using board::image::PeImage;

std::vector<fs::path> EfiFilesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".efi") {
      files.push_back(entry.path());
    }
  }
  // A failed open leaves the iterator at its end, so the loop is skipped and the error has to be
  // tested here to tell that from an empty directory.
  if (error) throw UnreadablePath("cannot list " + directory.string() + ": " + error.message());
  // Directory iteration has no defined order; sorting keeps reports the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The twin is a second link of the same objects that keeps the COFF
// symbols; debugging and tracing need it to name addresses in the image.
void CheckTwin(const fs::path& file, const PeImage* shipped, std::vector<std::string>& violations) {
  const fs::path twin = file.parent_path() / "unstripped" / file.filename();
  if (!fs::is_regular_file(twin)) {
    violations.push_back("missing unstripped twin " + twin.string());
    return;
  }
  try {
    const PeImage symbols = PeImage::ReadFile(twin);
    if (symbols.symbols().empty()) {
      violations.push_back("unstripped twin " + twin.string() + " has no symbols");
    }
    // Without a parsed shipped image there is nothing to compare, but the twin's presence and
    // symbols have been checked by now.
    auto mismatch =
        shipped != nullptr ? board::image::TwinMismatch(*shipped, symbols) : std::nullopt;
    if (mismatch) {
      violations.push_back("unstripped twin " + twin.string() + " is another build: " + *mismatch);
    }
  } catch (const ImageError& error) {
    violations.push_back("unstripped twin " + twin.string() + ": " + error.what());
  }
}

}  // namespace

std::vector<ImageToCheck> ImagesAt(const fs::path& path) {
  if (fs::is_regular_file(path)) {
    if (!std::ifstream(path, std::ios::binary))
      throw UnreadablePath("cannot read " + path.string());
    return {{path, false}};
  }
  if (!fs::is_directory(path)) throw UnreadablePath("no such file or directory: " + path.string());
  std::vector<ImageToCheck> images;
  for (const fs::path& directory : {path, path / "test"}) {
    // The test directory is optional, whereas path itself is already known to be a directory.
    // Neither is searched recursively, so twins under unstripped are not listed as images.
    if (directory != path && !fs::is_directory(directory)) continue;
    for (const fs::path& file : EfiFilesIn(directory)) images.push_back({file, true});
  }
  if (images.empty()) throw UnreadablePath("no .efi images in " + path.string());
  return images;
}

ImageReport CheckImage(const ImageToCheck& image) {
  ImageReport report{image.file, {}};
  std::optional<PeImage> shipped;
  try {
    shipped = PeImage::ReadFile(image.file);
    // This assignment replaces the list, so it has to come before the layout violations are
    // appended.
    report.violations = FirmwareRuleViolations(*shipped, image.file.stem().string());
    for (std::string& violation : FlashLayoutViolations(*shipped, ReadBytes(image.file))) {
      report.violations.push_back(std::move(violation));
    }
  } catch (const ImageError& error) {
    report.violations.push_back(error.what());
  }
  // Runs even after a parse failure, so one report can show both a broken image and a missing
  // twin. The pointer is null only if ReadFile threw.
  if (image.needs_twin) CheckTwin(image.file, shipped ? &*shipped : nullptr, report.violations);
  return report;
}

}  // namespace pecheck
