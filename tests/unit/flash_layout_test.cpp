// The flash-layout rule on the images the build made, as built and with one
// field or byte count altered the way a wasteful link would leave it.
#include "tools/pecheck/flash_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include "tests/test_images.h"

namespace pecheck {
namespace {

using board::image::PeImage;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A path that cannot be opened gives an empty vector and
// no error.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

// The top byte is widened before its shift, because a byte of 0x80 or more shifted left by 24
// would not fit a signed int.
uint32_t Get32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Field offsets, found from the PE header offset as a reader would.
size_t OptionalHeader(const Bytes& bytes) {
  // The dword at 0x3C is the offset of the PE signature; 4 signature bytes and the 20-byte COFF
  // header follow it. A signature at 0x80 puts the optional header at 0x98.
  return Get32(bytes, 0x3C) + 24;
}
size_t FileAlignmentField(const Bytes& bytes) {
  // This offset, like the 60 below, is the same in PE32 and PE32+, so 32-bit and 64-bit images
  // need no separate case.
  return OptionalHeader(bytes) + 36;
}
size_t SizeOfHeadersField(const Bytes& bytes) {
  return OptionalHeader(bytes) + 60;
}
// The raw-size field of the last section in the table.
size_t LastRawSizeField(const Bytes& bytes) {
  const size_t coff = Get32(bytes, 0x3C) + 4;
  const size_t sections = bytes[coff + 2] | bytes[coff + 3] << 8;
  const size_t optional_size = bytes[coff + 16] | bytes[coff + 17] << 8;
  // Section headers are 40 bytes each, with the raw size 16 bytes in. With coff 0x84, an optional
  // header of 0xE0 and 3 sections the field is at 0x1D8. There must be at least one section, or
  // the subtraction wraps.
  return coff + 20 + optional_size + (sections - 1) * 40 + 16;
}

std::vector<std::string> Check(const Bytes& bytes) {
  return FlashLayoutViolations(PeImage::Parse(bytes), bytes);
}

TEST(FlashLayoutTest, EveryBuiltImageIsItsHeadersAndSectionsRoundedTo0x20) {
  // The iteration does not descend into subdirectories, so the test images' directory is listed by
  // itself.
  for (const fs::path& dir : {TestImages(), TestImages() / "test"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".efi") continue;
      SCOPED_TRACE(entry.path().string());
      const Bytes bytes = ReadBytes(entry.path());
      EXPECT_THAT(Check(bytes), ::testing::IsEmpty());
      EXPECT_EQ(bytes.size() % kFlashFileAlignment, 0u);
    }
  }
}

TEST(FlashLayoutTest, ReportsPaddingBeyondTheRule) {
  struct Case {
    const char* description;
    std::function<void(Bytes&)> alter;
    const char* violation;
  };
  const Case cases[] = {
      {"the usual 0x200 alignment", [](Bytes& b) { Put32(b, FileAlignmentField(b), 0x200); },
       "file alignment is 0x200"},
      {"headers padded a further 0x20",
       [](Bytes& b) { Put32(b, SizeOfHeadersField(b), Get32(b, SizeOfHeadersField(b)) + 0x20); },
       "headers take"},
      {"the last section padded a further 0x20",
       [](Bytes& b) {
         // The field and the file grow together, so the last section still ends where the file
         // does and only its padding breaks the rule.
         Put32(b, LastRawSizeField(b), Get32(b, LastRawSizeField(b)) + 0x20);
         b.resize(b.size() + 0x20, 0);
       },
       "bytes in the file for"},
      {"bytes after the last section", [](Bytes& b) { b.resize(b.size() + 0x20, 0); },
       "its headers and sections end at"},
  };
  const fs::path images[] = {TestImages() / "SleepHandlerSmm.efi",
                             TestImages() / "WatchdogPei.efi"};
  for (const fs::path& image : images) {
    for (const Case& c : cases) {
      SCOPED_TRACE(image.filename().string() + ": " + c.description);
      Bytes bytes = ReadBytes(image);
      c.alter(bytes);
      const std::vector<std::string> violations = Check(bytes);
      ASSERT_FALSE(violations.empty());
      // One alteration may bring several violations; the expected one has to be among them.
      EXPECT_THAT(violations, ::testing::Contains(::testing::HasSubstr(c.violation)));
    }
  }
}

}  // namespace
}  // namespace pecheck
