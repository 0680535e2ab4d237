// WatchdogPei on its own: what its end-of-PEI notification returns to the
// PEI foundation, and an image that can execute in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_bench.h"
#include "host/image/pe_image.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::ElementsAreArray;

constexpr char kModule[] = "WatchdogPei";
constexpr uint64_t kIa32Unsupported = 0x80000003;
constexpr uint64_t kIa32NotFound = 0x8000000E;

// The notification alone, as the foundation calls it at the end of PEI; its
// result is the stop's on a resume and EFI_UNSUPPORTED, whatever the
// foundation said, when the boot mode is unknown.
TEST(WatchdogPeiTest, EndOfPeiNotificationResult) {
  struct Case {
    std::string label;
    uint32_t boot_mode;
    std::vector<core::Fault> faults;
    uint64_t status;
    std::vector<Access> accesses;
  };
  const Case cases[] = {
      {"normal boot", core::kBootWithFullConfiguration, {}, 0, Concat({Stop(), Start(0x20, 0, 1)})},
      {"S3 resume",
       core::kBootOnS3Resume,
       {},
       0,
       Concat({Stop(), std::vector<Access>(6 * 999, Out(0x80, 0x7C))})},
      {"GetBootMode fails",
       core::kBootWithFullConfiguration,
       {{"GetBootMode", 1, kIa32NotFound}},
       kIa32Unsupported,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Board board({.image_dir = ImageDir(),
                 .modules = {kModule},
                 .pei_faults = c.faults,
                 .boot_mode = c.boot_mode});
    StoreSetup(board, SetupWith({{345, 1}, {346, 0x10}, {347, 0x20}}));
    PeiWorld& world = board.StartPei();
    LoadedImage& image = world.Load(ImageFiles::Find(ImageDir(), kModule).value());
    const uint64_t arguments[] = {world.core().services_pointer(), 0, 0};

    EXPECT_EQ(world.CallSymbol(image, "EndOfPeiWatchdogNotify", arguments), c.status);
    EXPECT_THAT(AccessesOf(board.trace(), kModule), ElementsAreArray(c.accesses));
  }
}

}  // namespace
}  // namespace board::testing
