// The gdb command file that loads the twins' symbols where the board put
// the images: one line per image that gdb reads back as it was meant.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "host/debug/symbol_script.h"

namespace board::debug {
namespace {

LoadedImage ThermalLimitDxeAt(uint64_t base) {
  LoadedImage image;
  image.name = "ThermalLimitDxe";
  image.base = base;
  image.symbols = std::make_shared<const image::PeImage>(image::PeImage::ReadFile(
      std::filesystem::path(IMAGE_DIR) / "unstripped/ThermalLimitDxe.efi"));
  return image;
}

uint32_t SectionRva(const LoadedImage& image, std::string_view name) {
  for (const image::Section& section : image.symbols->sections()) {
    if (section.name == name) return section.virtual_address;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

TEST(SymbolScript, AddsEachTwinWithItsSectionsWhereTheImageWasLoaded) {
  LoadedImage loaded = ThermalLimitDxeAt(0x10400000);
  LoadedImage bare{.name = "WatchdogDxe", .base = 0x10300000};
  LoadedImage images[] = {bare, loaded};
  std::string script = SymbolScript(images, "/images/unstripped", "the dxe phase");
  EXPECT_NE(script.find("# WatchdogDxe: no unstripped twin, no symbols\n"), std::string::npos);
  std::string expected =
      "add-symbol-file \"/images/unstripped/ThermalLimitDxe.efi\" " +
      fmt::format("{:#x} -s .rdata {:#x}", 0x10400000 + SectionRva(loaded, ".text"),
                  0x10400000 + SectionRva(loaded, ".rdata"));
  EXPECT_NE(script.find(expected), std::string::npos) << script;
  EXPECT_EQ(script.find(".debug"), std::string::npos) << "sections that are not loaded stay out";
  EXPECT_TRUE(script.starts_with("# Symbols of the dxe phase")) << script;
}

// A twin path is one argument to gdb, however it is spelled; one that would
// end the line (and start a command of its own) is refused.
TEST(SymbolScript, QuotesThePathAndRefusesControlCharacters) {
  LoadedImage images[] = {ThermalLimitDxeAt(0x10400000)};
  std::string script = SymbolScript(images, "/my \"images\"\\x", "x");
  EXPECT_NE(script.find(R"(add-symbol-file "/my \"images\"\\x/ThermalLimitDxe.efi")"),
            std::string::npos)
      << script;
  EXPECT_THROW(SymbolScript(images, "/images\nshell rm -rf ~\n", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace board::debug
