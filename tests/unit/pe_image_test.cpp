#include "host/image/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "tests/test_images.h"

namespace board::image {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Byte access, written independently of the reader under test ----

void Put16(Bytes& bytes, size_t at, uint16_t value) {
  for (size_t i = 0; i < 2; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put64(Bytes& bytes, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const Bytes& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

// ---- A tiny image builder: headers at fixed offsets, one page of them ----

constexpr size_t kCoffHeader = 0x44;
constexpr size_t kOptionalHeader = 0x58;
constexpr size_t kSizeOfImageField = kOptionalHeader + 56;
constexpr size_t kSectionTablePe32 = kOptionalHeader + 224;
constexpr uint32_t kHeadersSize = 0x200;
constexpr uint32_t kCode = 0x60000020;
constexpr uint32_t kReadOnlyData = 0x40000040;
constexpr uint32_t kWritableData = 0xC0000040;
constexpr uint16_t kHighLow = 3;
constexpr uint16_t kDir64 = 10;

struct FixtureSection {
  std::string name;
  uint32_t rva = 0;
  Bytes data{};  // the raw data; its size is the raw size
  std::optional<uint32_t> virtual_size{};
  uint32_t characteristics = kReadOnlyData;
  std::optional<uint32_t> raw_offset{};  // the RVA unless set

  uint32_t VirtualSize() const { return virtual_size.value_or(data.size()); }
  uint32_t RawOffset() const { return raw_offset.value_or(rva); }
};

struct FixtureSymbol {
  std::string name;
  int16_t section = 0;
  uint32_t value = 0;
  uint8_t aux_records = 0;
};

// Directories follow the section names: .reloc holds the base relocations,
// .idata the import descriptors.
struct Fixture {
  Machine machine = Machine::kIa32;
  uint64_t image_base = 0x400000;
  uint16_t subsystem = 11;
  uint16_t characteristics = 0x0102;  // executable, 32-bit
  std::vector<FixtureSection> sections;
  std::vector<FixtureSymbol> symbols;
  std::optional<uint32_t> entry_rva{};  // the first section's start unless set

  bool pe32_plus() const { return machine == Machine::kX64; }
  Bytes Build() const;

 private:
  uint32_t SizeOfImage() const;
  size_t SizeOfFile() const;
  void WriteOptionalHeader(Bytes& bytes) const;
  void WriteDirectory(Bytes& bytes, uint32_t index, const std::string& section) const;
  void WriteSections(Bytes& bytes, size_t table) const;
  void WriteSymbols(Bytes& bytes) const;
};

uint32_t Fixture::SizeOfImage() const {
  uint32_t end = kHeadersSize;
  for (const auto& s : sections) end = std::max<uint32_t>(end, s.rva + s.VirtualSize());
  return (end + 0x1F) & ~0x1Fu;
}

size_t Fixture::SizeOfFile() const {
  size_t end = kHeadersSize;
  for (const auto& s : sections) end = std::max<size_t>(end, s.RawOffset() + s.data.size());
  return (end + 3) & ~size_t{3};
}

Bytes Fixture::Build() const {
  Bytes bytes(SizeOfFile(), 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, 0x40);
  std::copy_n("PE\0\0", 4, bytes.begin() + 0x40);
  const uint16_t optional_size = pe32_plus() ? 240 : 224;
  Put16(bytes, kCoffHeader, static_cast<uint16_t>(machine));
  Put16(bytes, kCoffHeader + 2, static_cast<uint16_t>(sections.size()));
  Put16(bytes, kCoffHeader + 16, optional_size);
  Put16(bytes, kCoffHeader + 18, characteristics);
  WriteOptionalHeader(bytes);
  WriteSections(bytes, kOptionalHeader + optional_size);
  WriteSymbols(bytes);
  return bytes;
}

void Fixture::WriteOptionalHeader(Bytes& bytes) const {
  Put16(bytes, kOptionalHeader, pe32_plus() ? 0x20B : 0x10B);
  if (!sections.empty()) {
    Put32(bytes, kOptionalHeader + 16, entry_rva.value_or(sections.front().rva));
  }
  if (pe32_plus()) {
    Put64(bytes, kOptionalHeader + 24, image_base);
  } else {
    Put32(bytes, kOptionalHeader + 28, static_cast<uint32_t>(image_base));
  }
  Put32(bytes, kOptionalHeader + 32, 0x20);
  Put32(bytes, kOptionalHeader + 36, 0x20);
  Put32(bytes, kSizeOfImageField, SizeOfImage());
  Put32(bytes, kOptionalHeader + 60, kHeadersSize);
  Put16(bytes, kOptionalHeader + 68, subsystem);
  Put32(bytes, kOptionalHeader + (pe32_plus() ? 108 : 92), 16);
  WriteDirectory(bytes, 1, ".idata");
  WriteDirectory(bytes, 5, ".reloc");
}

void Fixture::WriteDirectory(Bytes& bytes, uint32_t index, const std::string& section) const {
  const auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const FixtureSection& s) { return s.name == section; });
  if (it == sections.end()) return;
  const size_t at = kOptionalHeader + (pe32_plus() ? 112 : 96) + index * 8;
  Put32(bytes, at, it->rva);
  Put32(bytes, at + 4, static_cast<uint32_t>(it->data.size()));
}

void Fixture::WriteSections(Bytes& bytes, size_t table) const {
  for (const auto& s : sections) {
    std::copy_n(s.name.begin(), std::min<size_t>(s.name.size(), 8), bytes.begin() + table);
    Put32(bytes, table + 8, s.VirtualSize());
    Put32(bytes, table + 12, s.rva);
    Put32(bytes, table + 16, static_cast<uint32_t>(s.data.size()));
    Put32(bytes, table + 20, s.RawOffset());
    Put32(bytes, table + 36, s.characteristics);
    std::copy(s.data.begin(), s.data.end(), bytes.begin() + s.RawOffset());
    table += 40;
  }
}

// Symbols go after everything else, each auxiliary record filled with a
// decoy that reads as a defined symbol if the reader fails to skip it.
void Fixture::WriteSymbols(Bytes& bytes) const {
  if (symbols.empty()) return;
  const size_t table = bytes.size();
  Bytes strings(4, 0);
  uint32_t records = 0;
  for (const auto& symbol : symbols) {
    Bytes record(18, 0);
    if (symbol.name.size() <= 8) {
      std::copy(symbol.name.begin(), symbol.name.end(), record.begin());
    } else {
      Put32(record, 4, static_cast<uint32_t>(strings.size()));
      strings.insert(strings.end(), symbol.name.begin(), symbol.name.end());
      strings.push_back(0);
    }
    Put32(record, 8, symbol.value);
    Put16(record, 12, static_cast<uint16_t>(symbol.section));
    record[17] = symbol.aux_records;
    bytes.insert(bytes.end(), record.begin(), record.end());
    Bytes decoy(18, 0);
    std::copy_n("decoy", 5, decoy.begin());
    Put16(decoy, 12, 1);
    for (int i = 0; i < symbol.aux_records; ++i)
      bytes.insert(bytes.end(), decoy.begin(), decoy.end());
    records += 1 + symbol.aux_records;
  }
  Put32(strings, 0, static_cast<uint32_t>(strings.size()));
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  Put32(bytes, kCoffHeader + 8, static_cast<uint32_t>(table));
  Put32(bytes, kCoffHeader + 12, records);
}

Bytes RelocationBlock(uint32_t page, std::vector<uint16_t> entries) {
  if (entries.size() % 2 != 0) entries.push_back(0);  // padding keeps blocks 4-byte aligned
  Bytes block(8 + 2 * entries.size(), 0);
  Put32(block, 0, page);
  Put32(block, 4, static_cast<uint32_t>(block.size()));
  for (size_t i = 0; i < entries.size(); ++i) Put16(block, 8 + 2 * i, entries[i]);
  return block;
}

uint16_t Entry(uint16_t type, uint16_t offset) {
  return static_cast<uint16_t>(type << 12 | offset);
}

// An IA-32 PEI module laid out to execute in place: .text holds a 32-bit
// pointer to its own start at offset 4.
Fixture PeiFixture() {
  Fixture fixture;
  Bytes text(0x20, 0x90);
  Put32(text, 4, 0x400200);
  fixture.sections.push_back(
      {.name = ".text", .rva = 0x200, .data = text, .characteristics = kCode});
  fixture.sections.push_back(
      {.name = ".reloc", .rva = 0x220, .data = RelocationBlock(0x200, {Entry(kHighLow, 4)})});
  return fixture;
}

// An x64 DXE driver with file offsets unlike its RVAs: .data holds a 64-bit
// pointer to .text at offset 8, and .text's raw data runs past its end.
Fixture DxeFixture() {
  Fixture fixture;
  fixture.machine = Machine::kX64;
  fixture.image_base = 0x140000000;
  fixture.characteristics = 0x0022;  // executable, large address aware
  Bytes text(0x20, 0xCC);
  Bytes data(0x20, 0x5A);
  Put64(data, 8, 0x140001000);
  fixture.sections.push_back({.name = ".text",
                              .rva = 0x1000,
                              .data = text,
                              .virtual_size = 0x10,
                              .characteristics = kCode,
                              .raw_offset = 0x200});
  fixture.sections.push_back({.name = ".data",
                              .rva = 0x2000,
                              .data = data,
                              .virtual_size = 0x40,
                              .characteristics = kWritableData,
                              .raw_offset = 0x220});
  fixture.sections.push_back({.name = ".reloc",
                              .rva = 0x3000,
                              .data = RelocationBlock(0x2000, {Entry(kDir64, 8)}),
                              .raw_offset = 0x240});
  return fixture;
}

Fixture With(Fixture fixture, const std::function<void(Fixture&)>& change) {
  change(fixture);
  return fixture;
}

FixtureSection& SectionNamed(Fixture& fixture, const std::string& name) {
  return *std::find_if(fixture.sections.begin(), fixture.sections.end(),
                       [&](const FixtureSection& s) { return s.name == name; });
}

void DropSection(Fixture& fixture, const std::string& name) {
  std::erase_if(fixture.sections, [&](const FixtureSection& s) { return s.name == name; });
}

Bytes ImportDescriptors(size_t real, bool terminated) {
  Bytes bytes(20 * (real + (terminated ? 1 : 0)), 0);
  for (size_t i = 0; i < real; ++i) Put32(bytes, 20 * i + 12, 0x4100);  // the DLL name's RVA
  return bytes;
}

PeImage Parsed(const Fixture& fixture) {
  return PeImage::Parse(fixture.Build());
}

// ---- The images the cross builds produce ----

struct BuiltImage {
  std::string module;
  std::filesystem::path stripped;
  std::filesystem::path twin;
  Machine machine;
  uint16_t relocation_type;
  std::vector<std::string> functions;  // the entry point first
  uint64_t load_addresses[2];
};

std::vector<BuiltImage> BuiltImages() {
  const std::filesystem::path dir = TestImages();
  return {
      {"ThermalLimitDxe",
       dir / "ThermalLimitDxe.efi",
       dir / "unstripped" / "ThermalLimitDxe.efi",
       Machine::kX64,
       kDir64,
       {"ThermalLimitDxeEntry", "ApplyThermalLimit", "InitServiceGlobals"},
       // The second lies above 4 GiB, so 64-bit fixups must carry the high half.
       {0x7F000000, 0x123456000}},
      {"PeiBuildProbe",
       dir / "test" / "PeiBuildProbe.efi",
       dir / "test" / "unstripped" / "PeiBuildProbe.efi",
       Machine::kIa32,
       kHighLow,
       {"PeiBuildProbeEntry"},
       // The first lies below the image base, so the delta wraps around.
       {0x00100000, 0x7FF00000}},
  };
}

const Section* SectionHolding(const PeImage& image, uint32_t rva) {
  for (const Section& section : image.sections()) {
    if (rva >= section.virtual_address && rva < section.virtual_address + section.virtual_size) {
      return &section;
    }
  }
  return nullptr;
}

TEST(BuiltImageTest, HeadersDescribeALoadableFirmwareDriver) {
  for (const BuiltImage& built : BuiltImages()) {
    SCOPED_TRACE(built.stripped.string());
    const PeImage image = PeImage::ReadFile(built.stripped);
    EXPECT_EQ(image.machine(), built.machine);
    EXPECT_EQ(image.pe32_plus(), built.machine == Machine::kX64);
    EXPECT_EQ(image.subsystem(), 11);
    EXPECT_EQ(image.import_count(), 0u);
    EXPECT_TRUE(image.has_relocation_directory());
    ASSERT_FALSE(image.relocations().empty());
    for (const Relocation& relocation : image.relocations()) {
      EXPECT_EQ(relocation.type, built.relocation_type);
    }
    const Section* entry_section = SectionHolding(image, image.entry_rva());
    ASSERT_NE(entry_section, nullptr);
    EXPECT_EQ(entry_section->name, ".text");
    EXPECT_TRUE(image.symbols().empty());
    EXPECT_EQ(FirmwareRuleViolations(image, built.module), std::vector<std::string>{});
  }
}

TEST(BuiltImageTest, SymbolTwinNamesTheCodeOfTheShippedImage) {
  for (const BuiltImage& built : BuiltImages()) {
    SCOPED_TRACE(built.twin.string());
    const PeImage shipped = PeImage::ReadFile(built.stripped);
    const PeImage twin = PeImage::ReadFile(built.twin);
    EXPECT_EQ(twin.FindSymbol(built.functions.front()), shipped.entry_rva());
    for (const std::string& function : built.functions) {
      const auto rva = twin.FindSymbol(function);
      ASSERT_TRUE(rva.has_value()) << function;
      const Section* section = SectionHolding(twin, *rva);
      ASSERT_NE(section, nullptr) << function;
      EXPECT_EQ(section->name, ".text") << function;
    }
    EXPECT_EQ(twin.FindSymbol("NoSuchFunction"), std::nullopt);
  }
}

TEST(BuiltImageTest, LoadAtImageBaseLaysOutTheFileBySection) {
  for (const BuiltImage& built : BuiltImages()) {
    SCOPED_TRACE(built.stripped.string());
    const Bytes file = ReadBytes(built.stripped);
    const PeImage image = PeImage::Parse(file);
    const Bytes memory = image.Load(image.image_base());
    ASSERT_EQ(memory.size(), image.size_of_image());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + image.size_of_headers(), memory.begin()));
    for (const Section& section : image.sections()) {
      const uint32_t length = std::min(section.raw_size, section.virtual_size);
      EXPECT_TRUE(std::equal(file.begin() + section.raw_offset,
                             file.begin() + section.raw_offset + length,
                             memory.begin() + section.virtual_address))
          << section.name;
    }
  }
}

TEST(BuiltImageTest, LoadsAtTwoAddressesDifferExactlyAtRelocationSitesByTheDelta) {
  for (const BuiltImage& built : BuiltImages()) {
    SCOPED_TRACE(built.stripped.string());
    const PeImage image = PeImage::ReadFile(built.stripped);
    const auto [low, high] = built.load_addresses;
    const Bytes at_low = image.Load(low);
    const Bytes at_high = image.Load(high);
    ASSERT_EQ(at_low.size(), at_high.size());
    std::vector<bool> site(at_low.size(), false);
    for (const Relocation& relocation : image.relocations()) {
      const size_t width = relocation.type == kHighLow ? 4 : 8;
      const uint64_t mask = width == 4 ? 0xFFFFFFFFu : ~uint64_t{0};
      EXPECT_EQ((Get(at_high, relocation.rva, width) - Get(at_low, relocation.rva, width)) & mask,
                (high - low) & mask)
          << "at RVA " << relocation.rva;
      std::fill_n(site.begin() + relocation.rva, width, true);
    }
    for (size_t i = 0; i < at_low.size(); ++i) {
      if (!site[i] && at_low[i] != at_high[i]) ADD_FAILURE() << "differs off-site at " << i;
    }
  }
}

// ---- Loading small fixtures whose contents are known exactly ----

TEST(LoadTest, PlacesEachSectionAtItsRvaAndZeroFillsPastItsRawData) {
  const PeImage image = Parsed(DxeFixture());
  const Bytes memory = image.Load(image.image_base());
  // .text: 0x10 bytes in memory although 0x20 lie in the file.
  EXPECT_EQ(memory[0x1000], 0xCC);
  EXPECT_EQ(memory[0x100F], 0xCC);
  EXPECT_EQ(memory[0x1010], 0x00);
  // .data: 0x20 bytes from the file, then zero up to its virtual size.
  EXPECT_EQ(memory[0x201F], 0x5A);
  EXPECT_TRUE(std::all_of(memory.begin() + 0x2020, memory.begin() + 0x2040,
                          [](uint8_t b) { return b == 0; }));
}

TEST(LoadTest, AddsTheDeltaToEachRelocationSite) {
  struct Case {
    const char* description;
    Fixture fixture;
    uint64_t load_address;
    uint32_t site;
    size_t width;
    uint64_t expected;
  };
  const Case cases[] = {
      {"IA-32 above its base", PeiFixture(), 0x00800000, 0x204, 4, 0x00800200},
      {"IA-32 below its base", PeiFixture(), 0x00010000, 0x204, 4, 0x00010200},
      {"x64 below 4 GiB", DxeFixture(), 0x7F000000, 0x2008, 8, 0x7F001000},
      {"x64 far above", DxeFixture(), 0x7FFF00000000, 0x2008, 8, 0x7FFF00001000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const PeImage image = Parsed(c.fixture);
    EXPECT_EQ(Get(image.Load(c.load_address), c.site, c.width), c.expected);
    // Each load starts from the unrelocated image, not from the previous one.
    EXPECT_EQ(Get(image.Load(c.load_address), c.site, c.width), c.expected);
  }
}

// ---- Imports and symbols ----

TEST(ImportTest, CountsDescriptorsUpToTheTerminatorOrTheDirectoryEnd) {
  struct Case {
    const char* description;
    Bytes descriptors;
    size_t expected;
  };
  const Case cases[] = {
      {"only the terminator", ImportDescriptors(0, true), 0},
      {"one and the terminator", ImportDescriptors(1, true), 1},
      {"two filling the directory", ImportDescriptors(2, false), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Fixture fixture = With(DxeFixture(), [&](Fixture& f) {
      f.sections.push_back(
          {.name = ".idata", .rva = 0x4000, .data = c.descriptors, .raw_offset = 0x260});
    });
    EXPECT_EQ(Parsed(fixture).import_count(), c.expected);
  }
}

TEST(SymbolTest, KeepsSectionSymbolsWithShortAndLongNamesAndSkipsAuxRecords) {
  const Fixture fixture = With(PeiFixture(), [](Fixture& f) {
    f.symbols = {
        {"Short", 1, 0x4},      {"_AVeryLongEntryName", 1, 0x0, 1},
        {"Undefined", 0, 0x0},  {"Absolute", -1, 0x1234},
        {"_Relocs", 2, 0x8, 2},
    };
  });
  const PeImage image = Parsed(fixture);
  std::vector<std::pair<std::string, uint32_t>> symbols;
  for (const Symbol& symbol : image.symbols()) symbols.emplace_back(symbol.name, symbol.rva);
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"Short", 0x204}, {"_AVeryLongEntryName", 0x200}, {"_Relocs", 0x228}};
  EXPECT_EQ(symbols, expected);
  EXPECT_EQ(image.FindSymbol("AVeryLongEntryName"), 0x200u);
  EXPECT_EQ(image.FindSymbol("Short"), 0x204u);
}

TEST(SymbolTest, DropsTheLeadingUnderscoreOnlyForIa32) {
  const auto with_entry = [](Fixture fixture) {
    fixture.symbols = {{"_Entry", 1, 0x0}};
    return Parsed(fixture);
  };
  EXPECT_EQ(with_entry(PeiFixture()).FindSymbol("Entry"), 0x200u);
  EXPECT_EQ(with_entry(DxeFixture()).FindSymbol("Entry"), std::nullopt);
  EXPECT_EQ(with_entry(DxeFixture()).FindSymbol("_Entry"), 0x1000u);
}

// Names come from the file and end up in messages, reports and JSON: any
// byte that is not printable ASCII is shown escaped, never passed on.
TEST(SymbolTest, NamesAreShownWithUnprintableBytesEscaped) {
  const Fixture fixture = With(PeiFixture(), [](Fixture& f) {
    SectionNamed(f, ".text").name = ".t\n\x1b[31m";
    f.symbols = {{"\xff\xfeLongEnoughName\n", 1, 0x0}, {"a\\b", 1, 0x4}};
  });
  const PeImage image = Parsed(fixture);
  EXPECT_EQ(image.sections().front().name, ".t\\x0a\\x1b[31m");
  ASSERT_EQ(image.symbols().size(), 2u);
  EXPECT_EQ(image.symbols()[0].name, "\\xff\\xfeLongEnoughName\\x0a");
  EXPECT_EQ(image.symbols()[1].name, "a\\x5cb");
  EXPECT_EQ(image.SymbolAt(0x200), "\\xff\\xfeLongEnoughName\\x0a");
}

// The unstripped twin must be the same link as the shipped image, or its
// symbols name other code.
TEST(SymbolTwinTest, TwinOfAnotherBuildIsTold) {
  const Fixture shipped = PeiFixture();
  struct Case {
    const char* description;
    Fixture twin;
    std::string mismatch;  // empty: the same build
  };
  const Case cases[] = {
      {"the same link with symbols",
       With(shipped,
            [](Fixture& f) {
              f.symbols = {{"_Entry", 1, 0x0}};
            }),
       ""},
      {"entry elsewhere", With(shipped, [](Fixture& f) { f.entry_rva = 0x208; }),
       "its entry point is at RVA 0x208, not 0x200"},
      {"other code", With(shipped, [](Fixture& f) { SectionNamed(f, ".text").data[9] = 0xCC; }),
       "its section .text holds other bytes"},
      {"a section more",
       With(shipped,
            [](Fixture& f) {
              f.sections.push_back({.name = ".rdata", .rva = 0x230, .data = Bytes(0x10, 1)});
            }),
       "it has 3 sections, not 2"},
      {"DWARF after the loaded image",
       With(shipped,
            [](Fixture& f) {
              f.sections.push_back({.name = ".debug_line", .rva = 0x240, .data = Bytes(0x10, 1)});
              f.sections.push_back({.name = ".debug_info", .rva = 0x260, .data = Bytes(0x10, 2)});
            }),
       ""},
      {"DWARF inside the loaded image",
       With(shipped,
            [](Fixture& f) {
              f.sections.push_back({.name = ".debug_line", .rva = 0x230, .data = Bytes(0x10, 1)});
            }),
       "its loaded sections end at 0x230, not 0x240"},
      {"a loaded section after DWARF",
       With(shipped,
            [](Fixture& f) {
              f.sections.push_back({.name = ".debug_line", .rva = 0x240, .data = Bytes(0x10, 1)});
              f.sections.push_back({.name = ".rdata", .rva = 0x260, .data = Bytes(0x10, 1)});
            }),
       "it has 4 sections, not 2 and DWARF"},
      {"a section renamed",
       With(shipped, [](Fixture& f) { SectionNamed(f, ".text").name = ".code"; }),
       "its section .code lies elsewhere"},
      {"the other processor", DxeFixture(), "another machine"},
  };
  const PeImage image = Parsed(shipped);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto mismatch = TwinMismatch(image, Parsed(c.twin));
    if (c.mismatch.empty()) {
      EXPECT_EQ(mismatch, std::nullopt);
    } else {
      ASSERT_TRUE(mismatch.has_value());
      EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << *mismatch;
    }
  }
}

// ---- Shipping rules ----

TEST(FirmwareRulesTest, ReportsEachBrokenRule) {
  struct Case {
    const char* description;
    Fixture fixture;
    std::string module;
    std::string violation;  // empty: fit to ship
  };
  const Case cases[] = {
      {"PEI module", PeiFixture(), "ProbePei", ""},
      {"DXE driver", DxeFixture(), "ProbeDxe", ""},
      {"SMM driver", DxeFixture(), "ProbeSmm", ""},
      {"IA-32 image of no phase", PeiFixture(), "Probe", ""},
      {"x64 image of no phase", DxeFixture(), "Probe", ""},
      {"x64 driver without relocations",
       With(DxeFixture(), [](Fixture& f) { DropSection(f, ".reloc"); }), "ProbeDxe", ""},
      {"empty writable PEI section",
       With(PeiFixture(),
            [](Fixture& f) {
              f.sections.push_back({.name = ".data",
                                    .rva = 0x240,
                                    .virtual_size = 0,
                                    .characteristics = kWritableData});
            }),
       "ProbePei", ""},
      {"x64 image for PEI", DxeFixture(), "ProbePei", "must be PE32 for IA-32"},
      {"IA-32 image for SMM", PeiFixture(), "ProbeSmm", "must be PE32+ for x64"},
      {"application subsystem", With(PeiFixture(), [](Fixture& f) { f.subsystem = 10; }),
       "ProbePei", "subsystem is 10"},
      {"relocations stripped flag",
       With(DxeFixture(), [](Fixture& f) { f.characteristics |= 0x0001; }), "ProbeDxe",
       "relocations stripped"},
      {"an import descriptor",
       With(DxeFixture(),
            [](Fixture& f) {
              f.sections.push_back({.name = ".idata",
                                    .rva = 0x4000,
                                    .data = ImportDescriptors(1, true),
                                    .raw_offset = 0x260});
            }),
       "ProbeDxe", "imports from 1"},
      {"writable PEI data",
       With(PeiFixture(),
            [](Fixture& f) {
              f.sections.push_back({.name = ".data",
                                    .rva = 0x240,
                                    .data = Bytes(0x20, 1),
                                    .characteristics = kWritableData});
            }),
       "ProbePei", "writable section .data"},
      {"writable PEI bss",
       With(PeiFixture(),
            [](Fixture& f) {
              f.sections.push_back({.name = ".bss",
                                    .rva = 0x240,
                                    .virtual_size = 0x20,
                                    .characteristics = kWritableData});
            }),
       "ProbePei", "writable section .bss"},
      {"PEI file offset unlike RVA",
       With(PeiFixture(), [](Fixture& f) { SectionNamed(f, ".text").raw_offset = 0x260; }),
       "ProbePei", "section .text lies at file offset 0x260 but RVA 0x200"},
      {"IA-32 without relocation directory",
       With(PeiFixture(), [](Fixture& f) { DropSection(f, ".reloc"); }), "ProbePei",
       "no base relocations"},
      {"entry point in a data section",
       With(DxeFixture(), [](Fixture& f) { f.entry_rva = 0x2008; }), "ProbeDxe",
       "entry point RVA 0x2008 lies in no executable section"},
      {"entry point in the headers", With(PeiFixture(), [](Fixture& f) { f.entry_rva = 0x10; }),
       "ProbePei", "entry point RVA 0x10 lies in no executable section"},
      {"IA-32 with only padding relocations",
       With(PeiFixture(),
            [](Fixture& f) {
              SectionNamed(f, ".reloc").data = RelocationBlock(0x200, {0, 0});
            }),
       "ProbePei", "no base relocations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto violations = FirmwareRuleViolations(Parsed(c.fixture), c.module);
    if (c.violation.empty()) {
      EXPECT_EQ(violations, std::vector<std::string>{});
    } else {
      ASSERT_EQ(violations.size(), 1u) << (violations.empty() ? "" : violations.front());
      EXPECT_NE(violations.front().find(c.violation), std::string::npos) << violations.front();
    }
  }
}

// ---- Malformed files ----

std::string ParseError(Bytes bytes) {
  try {
    PeImage::Parse(std::move(bytes));
  } catch (const ImageError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(MalformedImageTest, IsRejectedWithTheReason) {
  struct Case {
    const char* description;
    std::function<void(Bytes&)> damage;
    std::string reason;
  };
  // The PEI fixture: .text raw data at 0x200, .reloc at 0x220.
  const Case cases[] = {
      {"inside the DOS header", [](Bytes& b) { b.resize(0x20); }, "truncated"},
      {"inside the optional header", [](Bytes& b) { b.resize(0x80); }, "truncated"},
      {"bad MZ", [](Bytes& b) { b[1] = 'X'; }, "MZ"},
      {"bad PE signature", [](Bytes& b) { b[0x42] = 'X'; }, "PE signature"},
      {"unsupported machine", [](Bytes& b) { Put16(b, kCoffHeader, 0x01C0); }, "machine"},
      {"PE32+ magic on IA-32", [](Bytes& b) { Put16(b, kOptionalHeader, 0x20B); }, "magic"},
      {"optional header too small", [](Bytes& b) { Put16(b, kCoffHeader + 16, 0x40); },
       "optional header"},
      {"unknown magic", [](Bytes& b) { Put16(b, kOptionalHeader, 0x107); }, "magic"},
      {"section data outside the file", [](Bytes& b) { Put32(b, kSectionTablePe32 + 20, 0x10000); },
       "outside the file"},
      {"file cut inside a section", [](Bytes& b) { b.resize(0x210); }, "outside the file"},
      {"section beyond SizeOfImage", [](Bytes& b) { Put32(b, kSizeOfImageField, 0x210); },
       "SizeOfImage"},
      {"unknown relocation type", [](Bytes& b) { Put16(b, 0x228, Entry(5, 4)); },
       "relocation type 5"},
      {"relocation block beyond its directory", [](Bytes& b) { Put32(b, 0x224, 0x40); },
       "relocation block"},
      {"relocation block shorter than its header", [](Bytes& b) { Put32(b, 0x224, 4); },
       "relocation block"},
      {"relocation site beyond the image", [](Bytes& b) { Put32(b, 0x220, 0x10000); },
       "past the end of the image"},
      {"entry point outside the image",
       [](Bytes& b) { Put32(b, kOptionalHeader + 16, 0xFFFFFFF0); },
       "entry point RVA 0xfffffff0 lies outside the image"},
      // A PE32 pointer is four bytes; an 8-byte fixup would patch past it.
      {"64-bit relocation in a PE32 image", [](Bytes& b) { Put16(b, 0x228, Entry(kDir64, 4)); },
       "64-bit relocation at RVA 0x204 in a PE32 image"},
      {"more directories than there are",
       [](Bytes& b) { Put32(b, kOptionalHeader + 92, 0xFFFFFFFF); },
       "NumberOfRvaAndSizes 0xffffffff exceeds"},
      {"directories past the optional header", [](Bytes& b) { Put16(b, kCoffHeader + 16, 112); },
       "16 data directories run past the optional header"},
      {"symbol table beyond the file",
       [](Bytes& b) {
         Put32(b, kCoffHeader + 8, 0x1000);
         Put32(b, kCoffHeader + 12, 1);
       },
       "symbol table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Bytes bytes = PeiFixture().Build();
    c.damage(bytes);
    const std::string error = ParseError(std::move(bytes));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace board::image
