// Every PEI module executes in place from flash: an IA-32 PE32 image in which
// a store to module data would not stick, so it has nothing writable.
#include <gtest/gtest.h>

#include "board_bench.h"
#include "host/image/pe_image.h"

namespace board::testing {
namespace {

TEST(PeiImages, ShipAsIa32WithNothingWritable) {
  for (const std::string& module : PeiDispatchOrder()) {
    auto path = ImageDir() / (module + ".efi");
    if (!std::filesystem::exists(path)) continue;
    const image::PeImage image = image::PeImage::ReadFile(path);
    EXPECT_EQ(image.machine(), image::Machine::kIa32) << module;
    EXPECT_FALSE(image.pe32_plus()) << module;
    for (const image::Section& section : image.sections()) {
      if (!section.writable()) continue;
      EXPECT_EQ(section.virtual_size, 0u) << module << " " << section.name;
      EXPECT_EQ(section.raw_size, 0u) << module << " " << section.name;
    }
  }
}

}  // namespace
}  // namespace board::testing
