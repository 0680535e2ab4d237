// An engine rewound to a snapshot is as it was when the snapshot was taken:
// memory the world set up holds its bytes again, memory it had not yet
// touched is zero, ranges and services added since are gone, and code the
// guest rewrote runs as it was loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/cpu/engine.h"
#include "host/cpu/memory_map.h"

namespace {

using board::cpu::Arch;
using board::cpu::CpuFault;
using board::cpu::Engine;

constexpr uint64_t kData = 0x00400000;
constexpr uint64_t kLater = 0x00800000;
constexpr uint64_t kCode = board::cpu::kImageBase;

// mov dword [address], imm32; ret
std::vector<uint8_t> Store(uint32_t address, uint32_t value) {
  std::vector<uint8_t> code = {0xC7, 0x05};
  for (uint32_t word : {address, value}) {
    for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<uint8_t>(word >> shift));
  }
  code.push_back(0xC3);
  return code;
}

TEST(EngineRewind, BringsMemoryAndMappingsBackToTheSnapshot) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kData, 0x3000);
  engine.MapRam(kCode, 0x1000);
  engine.WriteU32(kData + 0x0010, 0x11111111);  // a table the world set up
  engine.LoadCode(kCode, Store(kData + 0x0014, 0x22222222));
  const auto snapshot = engine.TakeSnapshot();

  engine.Call(kCode, {});  // the guest writes beside the table
  engine.WriteU32(kData + 0x0010, 0x33333333);
  engine.WriteU32(kData + 0x2000, 0x44444444);  // a page untouched before
  engine.WriteU32(board::cpu::kStackBase + 0x100, 0x55555555);
  engine.MapRam(kLater, 0x1000);
  engine.WriteU32(kLater, 0x66666666);
  engine.Rewind(*snapshot);

  EXPECT_EQ(engine.ReadU32(kData + 0x0010), 0x11111111u);
  EXPECT_EQ(engine.ReadU32(kData + 0x0014), 0u);
  EXPECT_EQ(engine.ReadU32(kData + 0x2000), 0u);
  EXPECT_EQ(engine.ReadU32(board::cpu::kStackBase + 0x100), 0u);
  // The range mapped since is out of the guest's reach, as on a new engine,
  // and zero when mapped again.
  const std::vector<uint8_t> load = {0xA1, 0x00, 0x00, 0x80, 0x00, 0xC3};  // mov eax, [kLater]
  engine.LoadCode(kCode + 0x100, load);
  EXPECT_THROW(engine.Call(kCode + 0x100, {}), CpuFault);
  engine.Rewind(*snapshot);
  engine.MapRam(kLater, 0x1000);
  EXPECT_EQ(engine.ReadU32(kLater), 0u);
}

TEST(EngineRewind, ForgetsServicesAddedSinceAndRunsCodeAsLoaded) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kCode, 0x1000);
  const std::vector<uint8_t> two = {0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 2; ret
  engine.LoadCode(kCode, two);
  const uint64_t kept = engine.AddService("Kept", [](board::cpu::ServiceCall&) { return 0; });
  const auto snapshot = engine.TakeSnapshot();

  const uint64_t added = engine.AddService("Added", [](board::cpu::ServiceCall&) { return 0; });
  // Code that rewrites the constant its neighbour returns, then that neighbour.
  const std::vector<uint8_t> patch = {0xC6, 0x05, 0x01, 0x00, 0x00, 0x10, 0x05, 0xC3};
  engine.LoadCode(kCode + 0x100, patch);
  engine.Call(kCode + 0x100, {});
  EXPECT_EQ(engine.Call(kCode, {}), 5u);
  engine.Rewind(*snapshot);

  EXPECT_EQ(engine.Call(kCode, {}), 2u);
  EXPECT_EQ(engine.ServiceName(kept), "Kept");
  EXPECT_EQ(engine.ServiceName(added), "");
  // The next service takes the stub the forgotten one had.
  EXPECT_EQ(engine.AddService("Again", [](board::cpu::ServiceCall&) { return 0; }), added);
}

// mov eax, value; ret
std::vector<uint8_t> Return(uint8_t value) {
  return {0xB8, value, 0x00, 0x00, 0x00, 0xC3};
}

// Code a run loaded into memory the snapshot holds empty (an SMM copy in
// SMRAM) keeps its translation across the rewind, for the next load of the
// same bytes; a jump there before that load would run what memory no longer
// holds, and ends the run in StaleCodeRan instead.
TEST(EngineRewind, CodeTakenAwayRunsAgainOnlyOnceLoadedAgain) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kCode, 0x1000);
  engine.MapRam(kLater, 0x1000);
  engine.LoadCode(kCode, Return(2));
  const auto snapshot = engine.TakeSnapshot();

  engine.LoadCode(kLater, Return(7));
  EXPECT_EQ(engine.Call(kLater, {}), 7u);
  engine.Rewind(*snapshot);
  EXPECT_THROW(engine.Call(kLater, {}), board::cpu::StaleCodeRan);
  EXPECT_EQ(engine.Call(kCode, {}), 2u);

  engine.Rewind(*snapshot);
  engine.Write(kLater, std::vector<uint8_t>(16, 0));  // zeros over zeros change nothing
  engine.LoadCode(kLater, Return(7));
  EXPECT_EQ(engine.Call(kLater, {}), 7u);

  // Other bytes there, loaded or only written, are what runs.
  engine.Rewind(*snapshot);
  engine.LoadCode(kLater, Return(9));
  EXPECT_EQ(engine.Call(kLater, {}), 9u);
  engine.Rewind(*snapshot);
  engine.Write(kLater, Return(5));
  EXPECT_EQ(engine.Call(kLater, {}), 5u);
}

// A run that loads code over the snapshot's: after the rewind the
// snapshot's bytes run, not what the run translated there.
TEST(EngineRewind, CodeLoadedOverTheSnapshotsRunsAsTheSnapshotHasIt) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kCode, 0x1000);
  engine.LoadCode(kCode, Return(2));
  const auto snapshot = engine.TakeSnapshot();

  const std::vector<uint8_t> longer = {0x90, 0x90, 0xB8, 0x04, 0x00, 0x00, 0x00, 0xC3};
  engine.LoadCode(kCode, longer);
  EXPECT_EQ(engine.Call(kCode, {}), 4u);
  engine.Rewind(*snapshot);
  EXPECT_EQ(engine.Call(kCode, {}), 2u);
}

// Pages written after the snapshot are zero after every rewind, whether the
// same pages are written run after run (kept backed and zeroed in place) or
// others now and then (handed back), in ranges of a few pages and of many.
TEST(EngineRewind, PagesWrittenSinceAreZeroAfterEveryRewind) {
  constexpr uint64_t kSmall = 0x40000, kLarge = 0x400000;
  Engine engine(Arch::kIa32);
  engine.MapRam(kData, kSmall);
  engine.MapRam(kLater, kLarge);
  engine.WriteU32(kData + 0x1000, 0x11111111);
  engine.WriteU32(kLater + 0x1000, 0x22222222);
  const auto snapshot = engine.TakeSnapshot();
  for (uint32_t run = 0; run < 300; ++run) {
    std::vector<uint64_t> written;
    for (uint64_t base : {kData, kLater}) {
      written.push_back(base + 0x1004);                        // beside the snapshot's word
      written.push_back(base + 0x3000);                        // every run
      written.push_back(base + 0x5000 + 0x1000 * (run % 50));  // now and then
      if (run % 7 == 0) written.push_back(base + 0x20000 + 0x800 * (run % 3));
    }
    for (uint64_t address : written) engine.WriteU32(address, run + 1);
    if (run % 7 == 0) engine.Write(kLater + 0x30000, std::vector<uint8_t>(0x3000, 0xEE));
    engine.Rewind(*snapshot);
    SCOPED_TRACE(testing::Message() << "run " << run);
    ASSERT_EQ(engine.ReadU32(kData + 0x1000), 0x11111111u);
    ASSERT_EQ(engine.ReadU32(kLater + 0x1000), 0x22222222u);
    for (uint64_t address : written) ASSERT_EQ(engine.ReadU32(address), 0u) << address;
    const std::vector<uint8_t> small = engine.Read(kData, kSmall);
    for (size_t i = 0; i < small.size(); ++i) {
      if (i >= 0x1000 && i < 0x1004) continue;
      ASSERT_EQ(small[i], 0) << "at " << i;
    }
    const std::vector<uint8_t> block = engine.Read(kLater + 0x30000, 0x3000);
    ASSERT_EQ(std::count(block.begin(), block.end(), 0), 0x3000);
  }
}

// Guest stores of every kind the firmware's code uses are undone: plain and
// string stores, one across a page boundary, and the locked ones.
TEST(EngineRewind, GuestStoresOfEveryKindAreUndone) {
  constexpr uint32_t kSize = 0x10000;
  Engine engine(Arch::kIa32);
  engine.MapRam(kData, kSize);
  engine.MapRam(kCode, 0x1000);
  engine.WriteU32(kData + 0x1000, 0x11111111);
  const auto put32 = [](std::vector<uint8_t>& code, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<uint8_t>(word >> shift));
  };
  std::vector<uint8_t> code = Store(kData + 0x1000, 0x22222222);  // over the snapshot's word
  code.pop_back();
  for (uint32_t address : {kData + 0x2000u, kData + 0x6FFEu}) {  // a fresh page; across two
    code.insert(code.end(), {0xC7, 0x05});
    put32(code, address);
    put32(code, 0x33333333);
  }
  code.push_back(0xBF);  // mov edi, kData + 0x3800; mov ecx, 0x1800; mov al, 0xAB; cld; rep stosb
  put32(code, kData + 0x3800);
  code.push_back(0xB9);
  put32(code, 0x1800);
  code.insert(code.end(), {0xB0, 0xAB, 0xFC, 0xF3, 0xAA});
  code.push_back(0xB8);  // mov eax, 0x44444444; xchg [kData + 0x8000], eax
  put32(code, 0x44444444);
  code.insert(code.end(), {0x87, 0x05});
  put32(code, kData + 0x8000);
  code.insert(code.end(), {0x31, 0xC0, 0xB9});  // xor eax, eax; mov ecx, 0x55555555
  put32(code, 0x55555555);
  code.insert(code.end(), {0xF0, 0x0F, 0xB1, 0x0D});  // lock cmpxchg [kData + 0x9000], ecx
  put32(code, kData + 0x9000);
  code.push_back(0xC3);
  engine.LoadCode(kCode, code);
  const auto snapshot = engine.TakeSnapshot();

  for (int run = 0; run < 3; ++run) {
    engine.Call(kCode, {});
    ASSERT_EQ(engine.ReadU32(kData + 0x9000), 0x55555555u);
    engine.Rewind(*snapshot);
    const std::vector<uint8_t> data = engine.Read(kData, kSize);
    ASSERT_EQ(engine.ReadU32(kData + 0x1000), 0x11111111u);
    for (size_t i = 0; i < data.size(); ++i) {
      if (i >= 0x1000 && i < 0x1004) continue;
      ASSERT_EQ(data[i], 0) << "run " << run << " at " << i;
    }
  }
}

// A write that found no memory, then a range mapped there and written: the
// page is written all the same.
TEST(EngineRewind, RangeMappedWhereAWriteMissedIsZeroAgain) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kData, 0x1000);
  const auto snapshot = engine.TakeSnapshot();
  EXPECT_THROW(engine.WriteU32(kLater, 0x11111111), CpuFault);
  engine.MapRam(kLater, 0x1000);
  engine.WriteU32(kLater, 0x22222222);
  engine.Rewind(*snapshot);
  engine.MapRam(kLater, 0x1000);
  EXPECT_EQ(engine.ReadU32(kLater), 0u);
}

// From the state of one snapshot, the rewind to another compares what it
// cannot know was written.
TEST(EngineRewind, RewindsToEitherOfTwoSnapshotsInTurn) {
  Engine engine(Arch::kIa32);
  engine.MapRam(kData, 0x4000);
  engine.WriteU32(kData, 0x11111111);
  const auto first = engine.TakeSnapshot();
  engine.WriteU32(kData, 0x22222222);
  engine.WriteU32(kData + 0x2000, 0x33333333);
  const auto second = engine.TakeSnapshot();
  for (int turn = 0; turn < 4; ++turn) {
    engine.WriteU32(kData + 0x3000, 0x44444444);
    const bool to_first = turn % 2 == 0;
    engine.Rewind(to_first ? *first : *second);
    SCOPED_TRACE(testing::Message() << "turn " << turn);
    EXPECT_EQ(engine.ReadU32(kData), to_first ? 0x11111111u : 0x22222222u);
    EXPECT_EQ(engine.ReadU32(kData + 0x2000), to_first ? 0u : 0x33333333u);
    EXPECT_EQ(engine.ReadU32(kData + 0x3000), 0u);
  }
}

}  // namespace
