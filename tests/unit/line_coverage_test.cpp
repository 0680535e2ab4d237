// Line coverage from the twins: their DWARF line tables read for both
// processors, block runs turned into lines and functions, and tracefiles
// written, read back and merged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/coverage/line_coverage.h"
#include "host/coverage/tracefile.h"
#include "host/image/dwarf_lines.h"
#include "host/image/pe_image.h"
#include "tests/test_images.h"

namespace board::coverage {
namespace {

struct Module {
  std::string name;
  std::string source;  // relative to the repository
  std::string entry;
};

const Module kModules[] = {
    {"WatchdogPei", "firmware/watchdog_pei/watchdog_pei.cpp", "WatchdogPeiEntry"},
    {"WatchdogDxe", "firmware/watchdog_dxe/watchdog_dxe.cpp", "WatchdogDxeEntry"},
};

std::string Twin(const Module& module) {
  return (TestImages() / "unstripped" / (module.name + ".efi")).string();
}

// The line of the source that defines the function: where its code starts.
uint32_t DefinitionLine(const Module& module) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + module.source);
  std::string line;
  for (uint32_t number = 1; std::getline(in, line); ++number) {
    if (line.find(" " + module.entry + "(") != std::string::npos && line.find(';') == line.npos)
      return number;
  }
  return 0;
}

TEST(LineTableTest, EntryPointsLieOnTheLineThatDefinesThem) {
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.name);
    const image::PeImage twin = image::PeImage::ReadFile(Twin(module));
    const image::LineTable table = image::ReadLineTable(twin);
    const uint32_t entry = *twin.FindSymbol(module.entry);
    const image::LineRow* first = nullptr;
    for (const image::LineRow& row : table.rows) {
      if (row.rva == entry && !row.end_sequence) {
        first = &row;
        break;
      }
    }
    ASSERT_NE(first, nullptr);
    ASSERT_LT(first->file, table.files.size());
    EXPECT_EQ(RepositoryPath(table.files[first->file]), module.source);
    EXPECT_EQ(first->line, DefinitionLine(module));
  }
}

// One block at the entry point, run twice: the entry is entered twice, its
// first line ran twice, and no other function was entered.
TEST(LineCoverageTest, BlockRunsBecomeLinesAndFunctions) {
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.name);
    const image::PeImage twin = image::PeImage::ReadFile(Twin(module));
    ImageRuns runs{.twin = Twin(module)};
    runs.blocks[*twin.FindSymbol(module.entry)] = {.size = 1, .count = 2};
    const ImageCoverage coverage = CoverageOf(runs);
    ASSERT_TRUE(coverage.contains(module.source));
    const FileCoverage& file = coverage.at(module.source);
    EXPECT_EQ(file.functions.at(module.entry).count, 2u);
    EXPECT_EQ(file.lines.at(DefinitionLine(module)), 2u);
    uint64_t instructions_run = 0;
    for (const auto& [path, each] : coverage) {
      for (const auto& [name, function] : each.functions) {
        if (name != module.entry) {
          EXPECT_EQ(function.count, 0u) << name;
        }
      }
      for (const auto& [rva, count] : each.instructions) instructions_run += count > 0;
    }
    EXPECT_EQ(instructions_run, 1u);
  }
}

TEST(TracefileTest, WrittenReadBackAndMergedAddingCounts) {
  Coverage one;
  FileCoverage& file = one["WatchdogPei"]["firmware/watchdog_pei/watchdog_pei.cpp"];
  file.functions["WatchdogPeiEntry"] = {77, 1};
  file.functions["WritePostCodePause"] = {47, 0};
  file.lines = {{77, 1}, {78, 0}};
  file.instructions = {{0x200, 1}, {0x203, 0}};
  one["WatchdogDxe"]["firmware/common/super_io.cpp"].lines = {{10, 4}};

  std::ostringstream written;
  WriteTracefile(written, one);
  std::istringstream in(written.str());
  const Coverage read = ReadTracefile(in, "one.info");
  std::ostringstream rewritten;
  WriteTracefile(rewritten, read);
  EXPECT_EQ(rewritten.str(), written.str());
  EXPECT_NE(written.str().find("FNDA:1,WatchdogPeiEntry\n"), std::string::npos);
  EXPECT_NE(written.str().find("LF:2\nLH:1\n"), std::string::npos);

  Coverage merged = one;
  MergeCoverage(merged, read);
  const FileCoverage& twice = merged["WatchdogPei"]["firmware/watchdog_pei/watchdog_pei.cpp"];
  EXPECT_EQ(twice.functions.at("WatchdogPeiEntry").count, 2u);
  EXPECT_EQ(twice.functions.at("WatchdogPeiEntry").line, 77u);
  EXPECT_EQ(twice.lines.at(78), 0u);
  EXPECT_EQ(twice.instructions.at(0x200), 2u);
  EXPECT_EQ(merged["WatchdogDxe"]["firmware/common/super_io.cpp"].lines.at(10), 8u);
}

TEST(TracefileTest, MalformedRecordsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"TN:A\nSF:x.cpp\nDA:12\n", "t.info:3:"},
      {"TN:A\nSF:x.cpp\nDA:a,1\n", "t.info:3:"},
      {"TN:A\nDA:1,1\n", "t.info:2:"},
      {"TN:A\nSF:x.cpp\nFNDA:-1,F\n", "t.info:3:"},
      {"TN:A\nSF:x.cpp\nIA:zz,1\n", "t.info:3:"},
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    try {
      ReadTracefile(in, "t.info");
      ADD_FAILURE() << "read without complaint";
    } catch (const TracefileError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(where)) << error.what();
    }
  }
}

}  // namespace
}  // namespace board::coverage
