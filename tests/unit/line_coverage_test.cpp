// Line coverage from the twins: their DWARF line tables read for both
// processors, block runs turned into lines and functions, and tracefiles
// written, read back and merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

// A version 5 unit for a 64-bit image around the given directory and file
// tables and line program.
std::vector<uint8_t> LineUnitV5(const std::vector<uint8_t>& tables,
                                const std::vector<uint8_t>& program = {}) {
  std::vector<uint8_t> after_length = {0x01, 0x01, 0x01, 0xFB, 14, 13,  // ... opcode base
                                       0,    1,    1,    1,    1,  0,  0, 0, 1, 0, 0, 1};
  after_length.insert(after_length.end(), tables.begin(), tables.end());
  std::vector<uint8_t> unit = {0, 0, 0, 0, 5, 0, 8, 0};  // length, version 5, address size 8
  const auto header_length = static_cast<uint32_t>(after_length.size());
  for (int i = 0; i < 4; ++i) unit.push_back(static_cast<uint8_t>(header_length >> (8 * i)));
  unit.insert(unit.end(), after_length.begin(), after_length.end());
  unit.insert(unit.end(), program.begin(), program.end());
  const auto unit_length = static_cast<uint32_t>(unit.size() - 4);
  for (int i = 0; i < 4; ++i) unit[i] = static_cast<uint8_t>(unit_length >> (8 * i));
  return unit;
}

// WatchdogDxe's twin with its .debug_line cut down to the given unit.
image::PeImage TwinWithLineUnit(const std::vector<uint8_t>& unit) {
  std::ifstream in(Twin(kModules[1]), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto get = [&](size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
  };
  const image::PeImage original = image::PeImage::Parse(bytes);
  const auto& sections = original.sections();
  const auto line = std::find_if(sections.begin(), sections.end(),
                                 [](const image::Section& s) { return s.name == ".debug_line"; });
  EXPECT_NE(line, sections.end());
  EXPECT_LE(unit.size(), line->raw_size);
  const uint32_t pe = get(0x3C, 4);
  const size_t header = pe + 24 + get(pe + 20, 2) + 40 * (line - sections.begin());
  EXPECT_EQ(get(header + 20, 4), line->raw_offset);
  for (int i = 0; i < 4; ++i) bytes[header + 8 + i] = static_cast<uint8_t>(unit.size() >> (8 * i));
  std::copy(unit.begin(), unit.end(), bytes.begin() + line->raw_offset);
  return image::PeImage::Parse(std::move(bytes));
}

// Found by fuzzing the loader: a unit that lists no directory, and one that
// counts entries without fields (which read nothing, so no end stops them).
TEST(LineTableTest, UnitsWithoutDirectoriesOrFieldsAreReadOrRefused) {
  const std::vector<uint8_t> no_directories = {
      1, 1,   0x08, 0,              // directories: a path string each; none
      2, 1,   0x08, 2,   0x0b,      // files: a path string and a directory byte
      1, 'a', '.',  'c', 0,    0};  // one file, in directory 0
  EXPECT_EQ(image::ReadLineTable(TwinWithLineUnit(LineUnitV5(no_directories))).files,
            std::vector<std::string>{"a.c"});

  const std::vector<uint8_t> fieldless = {0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20};
  try {
    image::ReadLineTable(TwinWithLineUnit(LineUnitV5(fieldless)));
    ADD_FAILURE() << "read without complaint";
  } catch (const image::ImageError& error) {
    EXPECT_STREQ(error.what(), ".debug_line: a unit lists entries that have no fields");
  }
}

// Found by fuzzing the loader: an extended opcode whose length wraps round
// sent the program back to a row it had just made, which it then made for
// ever; a header longer than its unit would start the program elsewhere.
TEST(LineTableTest, LengthsPastTheUnitAreRefused) {
  const std::vector<uint8_t> one_file = {1, 1,    0x08, 1,   'd', 0,   2, 1, 0x08,
                                         2, 0x0b, 1,    'a', '.', 'c', 0, 0};
  std::vector<uint8_t> looping = {0x00, 9, 0x02};  // set the address to the image base
  for (int i = 0; i < 8; ++i) looping.push_back(i == 3 ? 0x40 : i == 4 ? 0x01 : 0);
  looping.push_back(0x01);  // copy: a row
  // An extended opcode of length 2^64 - 12, from its length's end back to
  // the copy, with an opcode that means nothing.
  for (uint8_t byte : {0x00, 0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}) {
    looping.push_back(byte);
  }
  std::vector<uint8_t> long_header = LineUnitV5(one_file);
  long_header[8] = 0xF0;  // header length, far past the unit
  const struct {
    std::vector<uint8_t> unit;
    const char* refusal;
  } cases[] = {
      {LineUnitV5(one_file, looping), ".debug_line: an extended opcode runs past its unit's end"},
      {long_header, ".debug_line: a unit's header runs past the unit's end"},
  };
  for (const auto& test : cases) {
    try {
      image::ReadLineTable(TwinWithLineUnit(test.unit));
      ADD_FAILURE() << "read without complaint: " << test.refusal;
    } catch (const image::ImageError& error) {
      EXPECT_STREQ(error.what(), test.refusal);
    }
  }
}

// Found by fuzzing the loader: a line advanced past the largest signed
// value overflowed, and a nine-byte signed advance overflowed as it was
// read (faults under UndefinedBehaviorSanitizer); the line register wraps
// round instead, as an unsigned one does.
TEST(LineTableTest, ALineAdvancedPastItsRangeWrapsRound) {
  const std::vector<uint8_t> one_file = {1, 1,    0x08, 1,   'd', 0,   2, 1, 0x08,
                                         2, 0x0b, 1,    'a', '.', 'c', 0, 0};
  std::vector<uint8_t> program = {0x00, 9, 0x02, 0, 0, 0, 0x40, 0x01, 0, 0, 0};  // the image base
  program.push_back(0x03);  // advance the line by the largest signed value, from 1
  for (int i = 0; i < 9; ++i) program.push_back(0xFF);
  program.push_back(0x00);
  program.push_back(0x01);  // copy: a row
  // Advance by 1 - 2^62, in nine bytes whose last carries the sign at bit 63.
  for (uint8_t byte : {0x03, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x01}) {
    program.push_back(byte);
  }
  const image::LineTable table =
      image::ReadLineTable(TwinWithLineUnit(LineUnitV5(one_file, program)));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].rva, 0u);
  EXPECT_EQ(table.rows[0].line, 0u);  // 2^63, in the row's 32 bits
  EXPECT_EQ(table.rows[1].line, 1u);  // 2^62 + 1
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

TEST(TracefileTest, CountsStopAtTheLargestInsteadOfWrappingToNeverRun) {
  constexpr uint64_t kLargest = UINT64_MAX;
  std::istringstream in(
      "TN:A\nSF:x.cpp\nFNDA:18446744073709551615,F\nFNDA:1,F\n"
      "DA:5,18446744073709551615\nDA:5,1\nIA:0x10,18446744073709551615\n"
      "IA:0x10,2\nend_of_record\n");
  const Coverage read = ReadTracefile(in, "t.info");
  const FileCoverage& file = read.at("A").at("x.cpp");
  EXPECT_EQ(file.functions.at("F").count, kLargest);
  EXPECT_EQ(file.lines.at(5), kLargest);
  EXPECT_EQ(file.instructions.at(0x10), kLargest);
  Coverage merged = read;
  MergeCoverage(merged, read);
  EXPECT_EQ(merged.at("A").at("x.cpp").lines.at(5), kLargest);
  EXPECT_EQ(merged.at("A").at("x.cpp").functions.at("F").count, kLargest);
  EXPECT_EQ(merged.at("A").at("x.cpp").instructions.at(0x10), kLargest);
}

TEST(TracefileTest, MalformedRecordsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"TN:A\nSF:x.cpp\nDA:12\n", "t.info:3:"},
      {"TN:A\nSF:x.cpp\nDA:a,1\n", "t.info:3:"},
      {"TN:A\nDA:1,1\n", "t.info:2:"},
      {"TN:A\nSF:x.cpp\nFNDA:-1,F\n", "t.info:3:"},
      {"TN:A\nSF:x.cpp\nIA:zz,1\n", "t.info:3:"},
      // Found by the tracefile fuzz target: a name that ends in a carriage
      // return (one more than a CRLF line end) read back without it.
      {"TN:A\nSF:x.cpp\r\r\n", "t.info:2: a name holds a control character"},
      {"TN:A\x1b[2J\nSF:x.cpp\n", "t.info:1:"},
      {"TN:A\nSF:x.cpp\nFN:3,F\tG\n", "t.info:3:"},
      // Text with no source file's record is not a tracefile, whatever it holds.
      {"", "t.info: not a tracefile"},
      {"TN:A\nLF:0\n\x9f\x01 random bytes\n", "t.info: not a tracefile"},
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
