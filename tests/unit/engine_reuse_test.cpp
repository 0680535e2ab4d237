// An engine given back and leased again behaves as a new one: what an
// earlier world wrote is gone, what it mapped is not reachable, and code
// whose bytes changed runs as the new bytes say, not as translated before.
#include <gtest/gtest.h>

#include <vector>

#include "host/cpu/engine_pool.h"
#include "host/cpu/memory_map.h"

namespace {

using board::cpu::Arch;
using board::cpu::CpuFault;
using board::cpu::Engine;
using board::cpu::EngineLease;

constexpr uint64_t kData = 0x00400000;
constexpr uint64_t kCode = board::cpu::kImageBase;

// mov eax, imm32; ret
std::vector<uint8_t> ReturnConstant(uint8_t value) {
  return {0xB8, value, 0x00, 0x00, 0x00, 0xC3};
}

// Runs `use` on a lease and returns which engine it was, so that the next
// lease can be checked to be the same one.
template <typename Use>
const Engine* WithLease(Use use) {
  EngineLease lease(Arch::kIa32);
  use(*lease);
  return &*lease;
}

TEST(EngineReuse, ForgetsMemoryAndMappingsOfTheLastWorld) {
  const Engine* first = WithLease([](Engine& engine) {
    engine.MapRam(kData, 0x2000);
    engine.WriteU32(kData + 0x1004, 0xDEADBEEF);
    engine.WriteU32(board::cpu::kStackBase + 0x100, 0x12345678);
  });
  const Engine* second = WithLease([](Engine& engine) {
    EXPECT_EQ(engine.ReadU32(board::cpu::kStackBase + 0x100), 0u);
    EXPECT_FALSE(engine.IsMapped(kData));
    // Code that reaches into the old range faults as on a new engine.
    engine.MapRam(kCode, 0x1000);
    const std::vector<uint8_t> load = {0xA1, 0x04, 0x10,
                                       0x40, 0x00, 0xC3};  // mov eax, [kData+0x1004]
    engine.LoadCode(kCode, load);
    EXPECT_THROW(engine.Call(kCode, {}), CpuFault);
    engine.MapRam(kData, 0x2000);
    EXPECT_EQ(engine.Call(kCode, {}), 0u);
  });
  EXPECT_EQ(first, second);
}

// A world may map a range before it loads the code that goes there (the
// slots of the images it will load): a jump there before the load must not
// run what an earlier world's code was translated to. Loaded again, the same
// bytes run as before.
TEST(EngineReuse, RunsNoCodeOfTheLastWorldInARangeMappedAgainBeforeItsLoad) {
  constexpr uint64_t kCaller = kCode + 0x100000;
  // mov eax, kCode; call eax; ret
  const std::vector<uint8_t> call_code = {0xB8, 0x00, 0x00, 0x00, 0x10, 0xFF, 0xD0, 0xC3};
  const Engine* first = WithLease([&](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(7));
    EXPECT_EQ(engine.Call(kCode, {}), 7u);
  });
  const Engine* second = WithLease([&](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.MapRam(kCaller, 0x1000);
    engine.LoadCode(kCaller, call_code);
    EXPECT_ANY_THROW(engine.Call(kCaller, {}));
  });
  const Engine* third = WithLease([&](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(7));
    EXPECT_EQ(engine.Call(kCode, {}), 7u);
  });
  EXPECT_EQ(first, second);
  EXPECT_EQ(second, third);
}

TEST(EngineReuse, RunsChangedCodeAsItNowIs) {
  WithLease([](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(1));
    EXPECT_EQ(engine.Call(kCode, {}), 1u);
  });
  WithLease([](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(1));
    EXPECT_EQ(engine.Call(kCode, {}), 1u);
    // A plain write over loaded code, as a test patching an image makes.
    engine.WriteU8(kCode + 1, 3);
    EXPECT_EQ(engine.Call(kCode, {}), 3u);
  });
  WithLease([](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(2));
    EXPECT_EQ(engine.Call(kCode, {}), 2u);
  });
  WithLease([](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(2));
    // Code that rewrites itself (a store into its own page) and returns.
    const std::vector<uint8_t> patch = {0xC6, 0x05, 0x01, 0x00, 0x00, 0x10, 0x05, 0xC3};
    engine.LoadCode(kCode + 0x100, patch);  // mov byte [kCode+1], 5; ret
    engine.Call(kCode + 0x100, {});
    EXPECT_EQ(engine.Call(kCode, {}), 5u);
  });
  WithLease([](Engine& engine) {
    engine.MapRam(kCode, 0x1000);
    engine.LoadCode(kCode, ReturnConstant(2));
    EXPECT_EQ(engine.Call(kCode, {}), 2u);
  });
}

// The emulator keeps the room of code it translated again for as long as the
// engine lives, so an engine serves a bounded number of worlds and is then
// closed: the next lease is a new one.
TEST(EngineReuse, AnEngineServesAFewHundredWorldsAndIsThenClosed) {
  uint64_t last = 0;
  for (;;) {
    uint64_t worlds = 0;
    WithLease([&worlds](Engine& engine) { worlds = engine.worlds(); });
    if (worlds == 1 && last != 0) break;
    if (last != 0) {
      ASSERT_EQ(worlds, last + 1);
    }
    last = worlds;
  }
  EXPECT_EQ(last, 512u);
}

}  // namespace
