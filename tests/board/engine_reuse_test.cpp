// Boards built one after another in a process take their engines from a
// pool: what an engine ran before must never change what the next board
// records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_bench.h"

namespace board::testing {
namespace {

// The SMRAM guard watches every fetch while an SMI runs; an engine that once
// did must still let the POST code after a soft-off's sleep write happen, as
// a fresh engine does.
TEST(ReusedEngine, EndsASoftOffAtTheSameInstructionAfterAnSmi) {
  {
    Board smi({.image_dir = ImageDir(), .modules = {"SleepHandlerSmm"}, .os_events = {Smi::kS3}});
    StoreSetup(smi, SetupWith({{289, 1}}));
    smi.Boot();
  }
  Board board({.image_dir = ImageDir(), .modules = {"SioPowerPolicyDxe"}});
  StoreSetup(board, SetupWith({{289, 1}, {349, 1}, {350, 1}}));
  ASSERT_EQ(board.Boot().ended, "power_off");
  std::vector<Access> accesses = AccessesOf(board.trace(), "SioPowerPolicyDxe");
  ASSERT_GE(accesses.size(), 2u);
  EXPECT_THAT(std::vector<Access>(accesses.end() - 2, accesses.end()),
              ::testing::ElementsAre(Out16(0x804, 0x3400), Out(0x80, 0x05)));
}

}  // namespace
}  // namespace board::testing
