// BlockCopy and BlockCompare as the cross compiler built them into
// SleepHandlerSmm, called by symbol against plain references. The native
// build of the same source has its own, wider tests; these catch what only
// the image's build would get wrong, and a fault in the image's copy that a
// native test never sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "board_bench.h"

namespace board::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kImageName[] = "SleepHandlerSmm";
constexpr size_t kArena = 512;
constexpr size_t kWord = 8;  // the 64-bit image moves words of this size

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// Every length up to two words and a half, and the word edges beyond.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 2 * kWord + 4; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {31, 32, 33, 64, 65});
  return lengths;
}

class SmmBlockMemory : public ::testing::Test {
 protected:
  SmmBlockMemory()
      : world_(board_.StartDxe()), image_(world_.Load(*ImageFiles::Find(ImageDir(), kImageName))) {
    // A word-aligned arena, so that offsets below give every alignment.
    arena_ = (world_.core().AllocateCoreData(kArena + kWord) + kWord - 1) & ~uint64_t{kWord - 1};
  }

  uint64_t Call(std::string_view symbol, std::initializer_list<uint64_t> arguments) {
    return world_.CallSymbol(image_, symbol, std::span(arguments.begin(), arguments.size()));
  }

  // One copy inside the arena, compared with memmove over the same bytes.
  void ExpectCopy(size_t destination, size_t source, size_t length) {
    Bytes expected = Pattern(kArena);
    world_.engine().Write(arena_, expected);
    Call("BlockCopy", {arena_ + destination, arena_ + source, length});
    std::memmove(expected.data() + destination, expected.data() + source, length);
    ASSERT_EQ(world_.engine().Read(arena_, kArena), expected)
        << "destination " << destination << " source " << source << " length " << length;
  }

  Board board_{BoardOptions{.image_dir = ImageDir()}};
  DxeWorld& world_;
  LoadedImage& image_;
  uint64_t arena_ = 0;
};

TEST_F(SmmBlockMemory, CopyMatchesMemmoveApartAndOverlappingEitherWay) {
  for (size_t length : Lengths()) {
    for (size_t d = 0; d < kWord; ++d) {
      for (size_t s = 0; s < kWord; ++s) {
        ExpectCopy(256 + d, s, length);
        ExpectCopy(64 + d, 64 + s, length);  // equal addresses among them
        ExpectCopy(64 + d + 3, 64 + s, length);
        ExpectCopy(64 + d + kWord, 64 + s, length);
        ExpectCopy(64 + d, 64 + s + 3, length);
        ExpectCopy(64 + d, 64 + s + kWord, length);
      }
    }
  }
}

int64_t ReferenceCompare(const uint8_t* first, const uint8_t* second, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (first[i] != second[i]) {
      return static_cast<int64_t>(static_cast<int8_t>(first[i])) - static_cast<int8_t>(second[i]);
    }
  }
  return 0;
}

// Equal runs, and runs that differ first at their last byte, their first
// byte, or one word in, with bytes of either sign.
TEST_F(SmmBlockMemory, CompareMatchesTheSignedByteReference) {
  const Bytes left = Pattern(kArena);
  for (size_t length : Lengths()) {
    for (size_t a = 0; a < kWord; ++a) {
      for (size_t b = 0; b < kWord; ++b) {
        for (std::optional<size_t> differs :
             {std::optional<size_t>{}, std::optional<size_t>{0}, std::optional<size_t>{kWord},
              std::optional<size_t>{length - 1}}) {
          if (differs && *differs >= length) continue;
          Bytes right = left;
          std::memcpy(right.data() + 256 + b, left.data() + a, length);
          if (differs) right[256 + b + *differs] ^= 0x80;
          world_.engine().Write(arena_, right);
          const uint64_t actual = Call("BlockCompare", {arena_ + a, arena_ + 256 + b, length});
          EXPECT_EQ(static_cast<int64_t>(actual),
                    ReferenceCompare(right.data() + a, right.data() + 256 + b, length))
              << "first " << a << " second " << 256 + b << " length " << length;
        }
      }
    }
  }
}

}  // namespace
}  // namespace board::testing
