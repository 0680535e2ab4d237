// The board table set as the platform-table service finds it: read out of
// the loaded BoardTablePei image through its PPI and compared, byte for
// byte, with a transcription of the board's tables kept as test data.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board_bench.h"

namespace board::testing {
namespace {

struct TranscribedTable {
  std::string signature;
  uint32_t variant = 0;
  std::vector<uint8_t> bytes;
};

// Blocks of `table SIGNATURE VARIANT`, then hex bytes; `00*N` is N zeros.
std::vector<TranscribedTable> ReadTranscription() {
  std::ifstream in(std::filesystem::path(BOARD_TEST_DATA_DIR) / "board_tables.txt");
  EXPECT_TRUE(in.good());
  std::vector<TranscribedTable> tables;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word == "table") {
        TranscribedTable& table = tables.emplace_back();
        words >> table.signature >> table.variant;
      } else if (size_t star = word.find('*'); star != std::string::npos) {
        tables.back().bytes.insert(
            tables.back().bytes.end(), std::stoul(word.substr(star + 1)),
            static_cast<uint8_t>(std::stoul(word.substr(0, star), nullptr, 16)));
      } else {
        tables.back().bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
      }
    }
  }
  return tables;
}

constexpr size_t kListSlots = 32;
constexpr char kUncountedTail[] = "$AB0";
constexpr uint32_t kAB0CountedSize = 20;

TEST(BoardTableSet, ImageHoldsEveryTableAsTranscribed) {
  Board board({.image_dir = ImageDir(),
               .modules = {"BoardTablePei"},
               .table_service = BoardOptions::TableService::kNone});
  PeiWorld& world = board.StartPei();
  ASSERT_EQ(world.RunEntry(world.Load(ImageFiles::Find(ImageDir(), "BoardTablePei").value())), 0u);
  std::optional<uint64_t> ppi = world.core().FindPpi(guids::kBoardTablePpi);
  ASSERT_TRUE(ppi.has_value());
  const cpu::Engine& engine = world.engine();
  // The record: 0x00001001, 0xFFFF, two bytes not written, the list.
  EXPECT_EQ(engine.ReadU32(*ppi), 0x00001001u);
  EXPECT_EQ(engine.ReadU16(*ppi + 4), 0xFFFFu);

  const std::vector<TranscribedTable> expected = ReadTranscription();
  ASSERT_EQ(expected.size(), kListSlots - 1);
  uint64_t list = engine.ReadU32(*ppi + 8);
  EXPECT_EQ(engine.ReadU32(list + 4 * (kListSlots - 1)), 0u) << "the list ends in a null pointer";
  const std::vector<BoardTable> tables = ReadBoardTableSet(engine, *ppi);
  ASSERT_EQ(tables.size(), expected.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(expected[i].signature + " #" + std::to_string(i + 1));
    EXPECT_EQ(tables[i].signature, expected[i].signature);
    EXPECT_EQ(tables[i].variant, expected[i].variant);
    EXPECT_EQ(engine.Read(tables[i].address, expected[i].bytes.size()), expected[i].bytes);
    uint32_t size_field = engine.ReadU32(tables[i].address + 4);
    if (expected[i].signature == kUncountedTail) {
      EXPECT_EQ(size_field, kAB0CountedSize);
    } else {
      EXPECT_EQ(size_field, expected[i].bytes.size());
    }
  }
}

}  // namespace
}  // namespace board::testing
