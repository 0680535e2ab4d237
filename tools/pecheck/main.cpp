// pecheck PATH...: checks firmware images against the rules for shipping
// them. Exit status 0 when all fit, 1 on any violation, 2 when it cannot
// check what it was given.
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/pecheck/image_survey.h"

namespace {

constexpr std::string_view kUsage =
    "usage: pecheck PATH...\n"
    "  PATH is an image, or a directory whose *.efi files (and those in its test/\n"
    "  subdirectory) are checked together with their unstripped/ twins.\n";

// Every path is resolved before the first image is checked, so one unreadable path ends the run
// with no report printed. A file named twice is listed, checked and counted twice.
std::vector<pecheck::ImageToCheck> ImagesToCheck(const std::vector<std::string_view>& paths) {
  std::vector<pecheck::ImageToCheck> images;
  for (const std::string_view path : paths) {
    for (auto& image : pecheck::ImagesAt(path)) images.push_back(std::move(image));
  }
  return images;
}

// Prints violations as each image is checked, then a summary. With 3 images and 1 failing it ends
// in "2 of 3 images fit to ship" and returns 1; with none failing the "of" part is dropped.
int Report(const std::vector<pecheck::ImageToCheck>& images) {
  size_t fit = 0;
  for (const auto& image : images) {
    const pecheck::ImageReport report = pecheck::CheckImage(image);
    for (const auto& violation : report.violations) {
      std::cout << report.file.string() << ": " << violation << '\n';
    }
    if (report.violations.empty()) ++fit;
  }
  std::cout << "pecheck: ";
  if (fit != images.size()) std::cout << fit << " of ";
  std::cout << images.size() << (images.size() == 1 ? " image" : " images") << " fit to ship\n";
  return fit == images.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // Only the first argument is tested for a dash; later ones are taken as paths. Requested help
  // goes to standard output with status 0, other misuse to standard error with 2.
  if (args.empty() || args.front().starts_with('-')) {
    const bool help = !args.empty() && (args.front() == "-h" || args.front() == "--help");
    (help ? std::cout : std::cerr) << kUsage;
    return help ? 0 : 2;
  }
  try {
    return Report(ImagesToCheck(args));
  } catch (const pecheck::UnreadablePath& error) {
    std::cerr << "pecheck: " << error.what() << '\n';
    return 2;
  }
}
