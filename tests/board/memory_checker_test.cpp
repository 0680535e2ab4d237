// The guest memory checker: a test-only driver misuses memory in every way
// the checker knows, and each misuse is one `memory` event naming the
// instruction's function; the shipped images misuse none in the boots the
// board knows how to make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_bench.h"
#include "host/cpu/memory_map.h"

namespace board::testing {
namespace {

using ::testing::IsEmpty;

// Keeps the order of the trace, which lets a test match findings to expectations by index.
std::vector<trace::Event> Findings(const trace::Trace& trace) {
  std::vector<trace::Event> findings;
  for (const trace::Event& event : trace.events()) {
    if (event.kind == trace::Kind::kMemory) findings.push_back(event);
  }
  return findings;
}

// Takes the first detail with that key. An absent key gives nullopt, so it cannot be mistaken for
// a real number such as 0.
std::optional<uint64_t> Number(const trace::Event& event, std::string_view key) {
  for (const trace::Detail& detail : event.decoded) {
    if (detail.key == key) return detail.number;
  }
  return std::nullopt;
}

// An absent key gives an empty string, which equals none of the access kinds expected below.
std::string Text(const trace::Event& event, std::string_view key) {
  for (const trace::Detail& detail : event.decoded) {
    if (detail.key == key) return detail.text;
  }
  return "";
}

// Each finding as "name at Image+0xOFFSET Function", for a readable failure.
std::vector<std::string> FindingPlaces(const trace::Trace& trace) {
  std::vector<std::string> places;
  for (const trace::Event& event : Findings(trace)) {
    places.push_back(event.name + " at " + std::string(event.at));
  }
  return places;
}

// One misuse as the trace should report it. The function is compared as the start of a symbol, and
// an empty offset means that the position in a block is not checked.
struct ExpectedFinding {
  std::string name;
  std::string function;
  std::string access;
  // Where the access lay from the block's first byte, for pool accesses.
  std::optional<int64_t> offset;
};

TEST(MemoryChecker, CatchesEveryKindOfMisuseAndLetsTheDriverGoOn) {
  // Listed in the order in which the driver commits them. The checks after the loop use positions
  // 6 and 7, code_write and stack_overflow, so a new entry before those must move the indexes too.
  const std::vector<ExpectedFinding> expected = {
      {"out_of_bounds", "ReadPastEnd", "read", 16},
      {"out_of_bounds", "WriteBeforeStart", "write", -1},
      {"use_after_free", "ReadAfterFree", "read", 0},
      {"double_free", "FreeTwice", "free", std::nullopt},
      {"bad_free", "FreeInsideBlock", "free", std::nullopt},
      {"uninitialised_read", "ReadUnwritten", "read", 3},
      {"code_write", "WriteReadOnlyData", "write", std::nullopt},
      {"stack_overflow", "OverflowStack", "write", std::nullopt},
  };
  Board board(BoardOptions{.image_dir = ImageDir()});
  DxeWorld& world = board.StartDxe();
  std::optional<ImageFiles> files = ImageFiles::Find(TestImageDir(), "MemoryMisuseDxe");
  ASSERT_TRUE(files);
  LoadedImage& image = world.Load(*files);
  EXPECT_EQ(world.RunEntry(image), 0u) << "no finding stops the driver";

  std::vector<trace::Event> findings = Findings(board.trace());
  // Has to be an ASSERT: the loop and the fixed indexes after it read findings by position and
  // would run past the end if some were missing.
  ASSERT_EQ(findings.size(), expected.size())
      << ::testing::PrintToString(FindingPlaces(board.trace()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedFinding& want = expected[i];
    const trace::Event& got = findings[i];
    SCOPED_TRACE(want.function);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.image, "MemoryMisuseDxe");
    EXPECT_EQ(Text(got, "access"), want.access);
    ASSERT_TRUE(got.pc);
    EXPECT_TRUE(image.Contains(*got.pc));
    // Position 0 means the symbol starts with the function's name, so a suffix after it is
    // allowed. A missing symbol becomes an empty string, which fails the comparison.
    EXPECT_EQ(image.SymbolAt(*got.pc).value_or("").find(want.function), 0u)
        << image.SymbolAt(*got.pc).value_or("no symbol");
    EXPECT_NE(std::string(got.at).find(want.function), std::string::npos) << got.at;
    ASSERT_TRUE(got.address);
    if (want.offset) {
      std::optional<uint64_t> block = Number(got, "block");
      ASSERT_TRUE(block);
      // The subtraction is unsigned and wraps for an access before the block: one byte before
      // gives 0xFFFFFFFFFFFFFFFF, which the cast turns into the expected -1.
      EXPECT_EQ(static_cast<int64_t>(*got.address - *block), *want.offset);
    }
  }
  // The stack grows downwards, so an overflow leaves it below its lowest address.
  EXPECT_LT(*findings[7].address, cpu::kStackBase);
  EXPECT_TRUE(image.InReadOnlyPart(*findings[6].address));
}

TEST(MemoryChecker, PoisonsBlocksAndTheirGuards) {
  Board board(BoardOptions{.image_dir = ImageDir()});
  DxeWorld& world = board.StartDxe();
  core::GuardedPool& pool = world.core().pool();
  uint64_t block = pool.Allocate(5).value();
  EXPECT_EQ(block % 16, 0u);
  // The 32 bytes read are 16 of leading guard, the 5 of the block, and 11 of trailing guard that
  // fill the block up to the next multiple of 16 (5 + 11 = 16). The slices below depend on a guard
  // size of 16.
  std::vector<uint8_t> around = world.engine().Read(block - core::kPoolGuardSize, 16 + 5 + 11);
  EXPECT_THAT(std::vector(around.begin(), around.begin() + 16), ::testing::Each(core::kPoolGuard));
  EXPECT_THAT(std::vector(around.begin() + 16, around.begin() + 21),
              ::testing::Each(core::kPoolPoison));
  EXPECT_THAT(std::vector(around.begin() + 21, around.end()), ::testing::Each(core::kPoolGuard));
  EXPECT_EQ(pool.Free(block), core::GuardedPool::FreeResult::kFreed);
  EXPECT_THAT(world.engine().Read(block, 5), ::testing::Each(core::kPoolFreed));
  // The pool must remember freed blocks to tell a second free from an address that was not a
  // block's start, as block + 1 is below.
  EXPECT_EQ(pool.Free(block), core::GuardedPool::FreeResult::kAlreadyFreed);
  EXPECT_EQ(pool.Free(block + 1), core::GuardedPool::FreeResult::kNotABlock);
  EXPECT_NE(pool.Allocate(5).value(), block) << "a freed block is not handed out again";
}

struct ShippedBoot {
  std::string name;
  BoardOptions options;
  int boots = 1;
};

TEST(MemoryChecker, ShippedImagesMisuseNoMemory) {
  // Each row names just what differs from a plain board: the lambda gets the options by reference,
  // edits them, and the result is copied into the row.
  auto options = [](auto change) {
    BoardOptions options{.image_dir = ImageDir()};
    change(options);
    return options;
  };
  const std::vector<ShippedBoot> boots = {
      {"default", options([](BoardOptions&) {})},
      {"s3 resume", options([](BoardOptions& o) { o.boot_mode = core::kBootOnS3Resume; })},
      {"every SMI", options([](BoardOptions& o) {
         o.os_events = {Smi::kS3, Smi::kS4, Smi::kS5, Smi::kPowerButton};
       })},
      {"display on bus 1", options([](BoardOptions& o) { o.pci_layout.endpoint_bus = 1; }), 2},
      {"ac loss", options([](BoardOptions& o) { o.ac_loss = true; }), 2},
  };
  for (const ShippedBoot& run : boots) {
    SCOPED_TRACE(run.name);
    Board board(run.options);
    StoreSetup(board, DefaultSetup());
    // The boots of a row share one board, so later ones see what earlier ones left. With the
    // display on bus 1 the first boot ends in a reset, and the second covers what follows it.
    for (int i = 0; i < run.boots; ++i) board.Boot();
    // Comparing the places rather than a count makes a failure name each misuse and the function
    // it happened in.
    EXPECT_THAT(FindingPlaces(board.trace()), IsEmpty());
  }
}

}  // namespace
}  // namespace board::testing
