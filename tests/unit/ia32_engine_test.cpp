// An IA-32 image in the IA-32 engine: relocated away from its preferred base,
// called with cdecl arguments, its status read from EAX.
#include <gtest/gtest.h>

#include "host/cpu/engine.h"
#include "host/cpu/memory_map.h"
#include "host/image/pe_image.h"

namespace {

TEST(Ia32Engine, RunsARelocatedPeiImageWithStackArguments) {
  auto image = board::image::PeImage::ReadFile(std::string(IMAGE_DIR) + "/test/PeiBuildProbe.efi");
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

}  // namespace
