// The byte a module writes back into "Setup" is written as exactly the value
// it stands for, whatever the byte held before: a module that ORs its bit
// into the old byte keeps a stale 0xFE where 1 belongs.
#include <gtest/gtest.h>

#include "board_bench.h"

namespace board::testing {
namespace {

constexpr size_t kPolicy = 349, kMirror = 350;

TEST(SetupWriteBack, SioPowerPolicyDxeWritesItsMirrorAsOneOrZero) {
  for (uint8_t policy : {0, 1}) {
    for (uint8_t before : {0x00, 0x02, 0x5A, 0xFE, 0xFF}) {
      Board board(
          {.image_dir = ImageDir(), .modules = {"SioPowerPolicyDxe"}, .pci_io_installs = 1});
      StoreSetup(board, SetupWith({{kPolicy, policy}, {kMirror, before}}));
      // The entry's check must not end the boot: the marker reads as set.
      board.super_io().SetRegister(7, 0xC9, 0x01);
      board.Boot();
      const core::Variable* setup = board.variables().Find(u"Setup", core::guids::kSetupVariable);
      ASSERT_NE(setup, nullptr);
      EXPECT_EQ(setup->data[kMirror], policy)
          << "policy " << int{policy} << ", byte 350 held " << int{before};
    }
  }
}

}  // namespace
}  // namespace board::testing
