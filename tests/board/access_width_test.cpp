// The width of an access is part of what the tests compare: an expected
// sequence that gets one width wrong, with every port, address and value
// right, does not match the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Not;

trace::Trace OneAccess(trace::Kind kind, int width, uint64_t where, uint64_t value) {
  trace::Trace trace;
  trace::Event event{.image = "Module", .kind = kind, .width = width, .value = value};
  bool port = kind == trace::Kind::kIoIn || kind == trace::Kind::kIoOut;
  (port ? event.port : event.address) = where;
  trace.Add(event);
  return trace;
}

// The same kind, place and value at each width: only the access of the
// trace's own width matches it, and the text says which width it was.
TEST(AccessWidth, OnlyTheTracesOwnWidthMatches) {
  struct Case {
    trace::Kind kind;
    uint64_t where;
    uint64_t value;
    const char* described_at_16;
  };
  for (const Case& c : {
           Case{trace::Kind::kIoOut, 0x80, 0x61, "io_out.16 0x80 = 0x61"},
           Case{trace::Kind::kIoIn, 0x800, 0x00, "io_in.16 0x800 = 0x0"},
           Case{trace::Kind::kMmioWrite, 0xFED803BB, 0x40, "mmio_write.16 0xfed803bb = 0x40"},
           Case{trace::Kind::kPciRead, 0x00020118, 0x01, "pci_read.16 0x20118 = 0x1"},
       }) {
    for (int width : {8, 16, 32}) {
      std::vector<Access> accesses =
          AccessesOf(OneAccess(c.kind, width, c.where, c.value), "Module");
      for (int expected : {8, 16, 32}) {
        const Access access{c.kind, expected, c.where, c.value};
        EXPECT_EQ(accesses == std::vector<Access>{access}, expected == width)
            << Describe(access) << " against a trace access " << width << " bits wide";
      }
    }
    EXPECT_EQ(Describe({c.kind, 16, c.where, c.value}), c.described_at_16);
  }
}

// The helpers' widths as the board's registers have them.
TEST(AccessWidth, HelpersSpellTheRegistersWidths) {
  EXPECT_EQ(Describe(Out(0x2E, 0x87)), "io_out.8 0x2e = 0x87");
  EXPECT_EQ(Describe(In(0x2F, 0x01)), "io_in.8 0x2f = 0x1");
  EXPECT_EQ(Describe(Read(0xFED803BB, 0x40)), "mmio_read.8 0xfed803bb = 0x40");
  EXPECT_EQ(Describe(Write(0xFED803BB, 0x40)), "mmio_write.8 0xfed803bb = 0x40");
  EXPECT_EQ(Describe(In16(0x800, 0x0100)), "io_in.16 0x800 = 0x100");
  EXPECT_EQ(Describe(Out16(0x804, 0x3400)), "io_out.16 0x804 = 0x3400");
  EXPECT_EQ(Describe(Read32(0xE0010018, 0x10100)), "mmio_read.32 0xe0010018 = 0x10100");
  EXPECT_EQ(Describe(Write32(0xE0010018, 0x10100)), "mmio_write.32 0xe0010018 = 0x10100");
  EXPECT_EQ(Describe(PciRead32(0x00020118, 0x10100)), "pci_read.32 0x20118 = 0x10100");
  EXPECT_EQ(Describe(PciWrite32(0x00020118, 0x10100)), "pci_write.32 0x20118 = 0x10100");
}

// A real image's soft-off, byte and word accesses: the sequence matches
// itself, and the same sequence with any one access made narrower or wider
// does not.
TEST(AccessWidth, ARealSequenceWithAnyOneWidthChangedFails) {
  Board board({.image_dir = ImageDir(), .modules = {"SioPowerPolicyDxe"}});
  StoreSetup(board, SetupWith({{289, 1}, {349, 1}, {350, 1}}));
  ASSERT_EQ(board.Boot().ended, "power_off");
  const std::vector<Access> accesses = AccessesOf(board.trace(), "SioPowerPolicyDxe");
  ASSERT_FALSE(accesses.empty());
  EXPECT_THAT(accesses, ElementsAreArray(accesses));
  int words = 0;
  for (size_t i = 0; i < accesses.size(); ++i) {
    words += accesses[i].width == 16;
    for (int other : {8, 16, 32}) {
      if (other == accesses[i].width) continue;
      std::vector<Access> wrong = accesses;
      wrong[i].width = other;
      EXPECT_THAT(accesses, Not(ElementsAreArray(wrong))) << Describe(wrong[i]) << " at " << i;
    }
  }
  EXPECT_GT(words, 0) << "the soft-off reads and writes PM1 as words";
}

}  // namespace
}  // namespace board::testing
