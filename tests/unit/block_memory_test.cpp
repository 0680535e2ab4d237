// BlockCopy and BlockCompare against plain references over every alignment
// pair and many lengths, overlapping both ways.
#include "common/block_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Room for the farthest copy: offset 256 + 15 and the longest length, 255.
constexpr size_t kArena = 1024;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

std::vector<size_t> Lengths() {
  std::vector<size_t> lengths(65);
  std::iota(lengths.begin(), lengths.end(), 0);
  lengths.insert(lengths.end(), {127, 128, 129, 200, 255});
  return lengths;
}

// Copies within one arena so that overlaps in both directions are covered.
void ExpectCopyMatchesMemmove(size_t destination, size_t source, size_t length) {
  std::vector<uint8_t> actual = Pattern(kArena);
  std::vector<uint8_t> expected = actual;
  BlockCopy(actual.data() + destination, actual.data() + source, length);
  std::memmove(expected.data() + destination, expected.data() + source, length);
  ASSERT_EQ(actual, expected) << "destination " << destination << " source " << source << " length "
                              << length;
}

TEST(BlockCopy, MatchesMemmoveForEveryAlignmentPairApart) {
  for (size_t length : Lengths()) {
    for (size_t d = 0; d < 16; ++d) {
      for (size_t s = 0; s < 16; ++s) ExpectCopyMatchesMemmove(256 + d, s, length);
    }
  }
}

TEST(BlockCopy, MatchesMemmoveWhenOverlappingEitherWay) {
  for (size_t length : Lengths()) {
    for (size_t d = 0; d < 16; ++d) {
      for (size_t s = 0; s < 16; ++s) {
        ExpectCopyMatchesMemmove(64 + d, 64 + s, length);      // includes equal addresses
        ExpectCopyMatchesMemmove(64 + d + 8, 64 + s, length);  // destination above
        ExpectCopyMatchesMemmove(64 + d, 64 + s + 8, length);  // source above
      }
    }
  }
}

TEST(BlockCopy, OverlapCasesFromTheDirectionRule) {
  ExpectCopyMatchesMemmove(3, 0, 20);  // destination = source + 3: copied from the top
  ExpectCopyMatchesMemmove(0, 3, 20);  // source = destination + 3: copied from the bottom
  ExpectCopyMatchesMemmove(100, 100, 0);
}

int64_t ReferenceCompare(const uint8_t* first, const uint8_t* second, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (first[i] != second[i]) {
      return static_cast<int64_t>(static_cast<int8_t>(first[i])) - static_cast<int8_t>(second[i]);
    }
  }
  return 0;
}

TEST(BlockCompare, MatchesSignedByteReferenceForEveryAlignmentPair) {
  std::vector<uint8_t> left = Pattern(kArena);
  std::vector<uint8_t> right = left;
  for (size_t length : Lengths()) {
    for (size_t a = 0; a < 16; ++a) {
      for (size_t b = 0; b < 16; ++b) {
        std::memcpy(right.data() + 256 + b, left.data() + a, length);
        // Equal ranges, then a difference at each position in turn.
        ASSERT_EQ(BlockCompare(left.data() + a, right.data() + 256 + b, length), 0);
        for (size_t at = 0; at < length; at += 1 + length / 9) {
          uint8_t saved = right[256 + b + at];
          right[256 + b + at] = static_cast<uint8_t>(saved ^ 0x81);
          ASSERT_EQ(BlockCompare(left.data() + a, right.data() + 256 + b, length),
                    ReferenceCompare(left.data() + a, right.data() + 256 + b, length))
              << "a " << a << " b " << b << " length " << length << " at " << at;
          right[256 + b + at] = saved;
        }
      }
    }
  }
}

TEST(BlockCompare, TakesBytesAsSigned) {
  struct Case {
    uint8_t first;
    uint8_t second;
    int64_t expected;
  };
  for (Case c : {Case{0x80, 0x01, -129}, Case{0x01, 0x80, 129}, Case{0xFF, 0x00, -1},
                 Case{0x7F, 0x80, 255}}) {
    // The difference sits in the second 8-byte word, behind an equal word.
    std::vector<uint8_t> first(16, 0x55), second(16, 0x55);
    first[10] = c.first;
    second[10] = c.second;
    EXPECT_EQ(BlockCompare(first.data(), second.data(), 16), c.expected);
    EXPECT_EQ(BlockCompare(first.data() + 10, second.data() + 10, 1), c.expected);
  }
  std::vector<uint8_t> same(16, 0xA5);
  EXPECT_EQ(BlockCompare(same.data(), std::vector<uint8_t>(16, 0xA5).data(), 16), 0);
}

}  // namespace
