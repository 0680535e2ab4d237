// An IA-32 image in the IA-32 engine: relocated away from its preferred base,
// called with cdecl arguments, its status read from EAX.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/cpu/engine.h"
#include "host/cpu/memory_map.h"
#include "host/image/pe_image.h"
#include "tests/test_images.h"

namespace {

TEST(Ia32Engine, RunsARelocatedPeiImageWithStackArguments) {
  auto image = board::image::PeImage::ReadFile((TestImages() / "test/PeiBuildProbe.efi").string());
  board::cpu::Engine engine(board::cpu::Arch::kIa32);
  const uint64_t base = board::cpu::kImageBase;
  ASSERT_NE(base, image.image_base());
  engine.MapRam(base, image.size_of_image());
  engine.Write(base, image.Load(base));
  // The probe picks an entry of a pointer table by its first argument's low
  // bit; only a correctly relocated table gives the expected status.
  struct Case {
    uint64_t file_handle;
    uint64_t status;
  };
  for (Case c : {Case{0x1000, 0}, Case{0x1001, 0x80000001}}) {
    const uint64_t arguments[] = {c.file_handle, 0};
    EXPECT_EQ(engine.Call(base + image.entry_rva(), arguments), c.status) << c.file_handle;
  }
}

// Code that executes in place lives in read-only memory: a store into it
// stops the run instead of changing the image.
TEST(Ia32Engine, StoreIntoReadOnlyCodeFaults) {
  board::cpu::Engine engine(board::cpu::Arch::kIa32);
  const uint64_t base = board::cpu::kImageBase;
  const uint32_t target = static_cast<uint32_t>(base + 0x100);
  const std::vector<uint8_t> code = {0xC7,
                                     0x05,
                                     static_cast<uint8_t>(target),
                                     static_cast<uint8_t>(target >> 8),
                                     static_cast<uint8_t>(target >> 16),
                                     static_cast<uint8_t>(target >> 24),
                                     1,
                                     0,
                                     0,
                                     0,
                                     0xC3};
  engine.MapRam(base, board::cpu::kPageSize, /*writable=*/false);
  engine.Write(base, code);
  try {
    engine.Call(base, {});
    FAIL() << "the store went through";
  } catch (const board::cpu::CpuFault& fault) {
    EXPECT_THAT(std::string(fault.what()), ::testing::HasSubstr("read-only"));
  }
  EXPECT_EQ(engine.ReadU32(target), 0u);
}

// Instructions the board cannot serve stop the run at that instruction, so
// that a report can name it; the call observer sees the call start but no
// return.
TEST(Ia32Engine, UnservableInstructionFaultsAtItsAddress) {
  struct Case {
    std::vector<uint8_t> code;  // two NOPs, then the instruction
    std::string says;
  };
  for (const Case& c :
       {Case{{0x90, 0x90, 0x0F, 0x0B}, "ud2"}, Case{{0x90, 0x90, 0xCD, 0x10}, "int 0x10"},
        Case{{0x90, 0x90, 0xF4}, "hlt"}}) {
    board::cpu::Engine engine(board::cpu::Arch::kIa32);
    const uint64_t base = board::cpu::kImageBase;
    engine.MapRam(base, board::cpu::kPageSize);
    engine.Write(base, c.code);
    std::vector<std::string> seen;
    engine.SetCallObserver({
        .entered = [&](uint64_t) { seen.push_back("entered"); },
        .returned = [&](uint64_t, std::optional<uint64_t>) { seen.push_back("returned"); },
    });
    try {
      engine.Call(base, {});
      ADD_FAILURE() << c.says << " ran on";
    } catch (const board::cpu::CpuFault& fault) {
      EXPECT_EQ(fault.code_address(), base + 2) << c.says << ": " << fault.what();
    }
    EXPECT_EQ(seen, std::vector<std::string>{"entered"}) << c.says;
  }
}

}  // namespace
