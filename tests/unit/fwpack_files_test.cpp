// The firmware files fwpack builds for our modules and the volumes it
// writes them into, checked against the PI rules with sums and offsets
// computed here, not by the code under test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_images.h"
#include "tools/fwpack/compressed_flash.h"
#include "tools/fwpack/depex.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/guid.h"
#include "tools/fwpack/lzma_alone.h"
#include "tools/fwpack/manifest.h"
#include "tools/fwpack/module_file.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

namespace fs = std::filesystem;

const fs::path kManifest = fs::path(SOURCE_DIR) / "firmware" / "firmware_files.json";
const fs::path kTestManifest = fs::path(SOURCE_DIR) / "tests" / "images" / "firmware_files.json";

// Dereferences the parse result unchecked, so it is only for literals known to be well formed.
Guid G(const char* text) {
  return *Guid::Parse(text);
}

// Adds modulo 256, as the PI checksums do: a range is sound when its sum, checksum byte included,
// wraps to 0. For example 0xF0 and 0x10 give 0.
uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

TEST(GuidTest, StoresTheFirstThreeFieldsLittleEndian) {
  const Guid guid = G("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  // The last eight bytes stay in the order of the text; only the 4-byte field and the two 2-byte
  // fields before them are reversed.
  EXPECT_THAT(guid.bytes, ::testing::ElementsAre(0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                                 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3));
  EXPECT_EQ(guid.ToString(), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  // In turn: one digit short, a wrong separator, and a character that is not hexadecimal.
  for (const char* bad :
       {"8C8CE578-8A3D-4F1C-9935-896185C32DD", "8C8CE578+8A3D-4F1C-9935-896185C32DD3",
        "8C8CE578-8A3D-4F1C-9935-896185C32DDG"}) {
    EXPECT_FALSE(Guid::Parse(bad)) << bad;
  }
}

TEST(DepexTest, AllOfExpressionsInThePublishedEncoding) {
  const Guid a = G("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
  const Guid b = G("3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA");
  // No dependencies encode as TRUE (0x06) and END (0x08), so that the module may be dispatched at
  // once.
  EXPECT_THAT(AllOfDepex({}), ::testing::ElementsAre(0x06, 0x08));
  Bytes one = {0x02};
  one.insert(one.end(), a.bytes.begin(), a.bytes.end());
  one.push_back(0x08);
  EXPECT_EQ(AllOfDepex(std::vector<Guid>{a}), one);
  Bytes two = {0x02};
  two.insert(two.end(), a.bytes.begin(), a.bytes.end());
  two.push_back(0x02);
  two.insert(two.end(), b.bytes.begin(), b.bytes.end());
  // The encoding is postfix: both GUIDs are pushed with 0x02, then a single AND (0x03) joins them
  // before END. One GUID alone needs no AND.
  two.insert(two.end(), {0x03, 0x08});
  EXPECT_EQ(AllOfDepex(std::vector<Guid>{a, b}), two);
  EXPECT_THAT(ReadAllOfDepex(two), ::testing::ElementsAre(a, b));
}

// Any expression read back as its opcodes, GUIDs by name where known; one
// that a dispatcher could not evaluate is refused with where it goes wrong.
TEST(DepexTest, DescribesEveryOpcodeAndRefusesBrokenExpressions) {
  const Guid known = G("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
  const Guid unknown = G("01234567-89AB-CDEF-0123-456789ABCDEF");
  const auto with = [](std::initializer_list<uint8_t> head, const Guid& guid,
                       std::initializer_list<uint8_t> tail) {
    Bytes e(head);
    e.insert(e.end(), guid.bytes.begin(), guid.bytes.end());
    e.insert(e.end(), tail);
    return e;
  };
  struct Case {
    Bytes expression;
    std::string says;  // the description, or what the refusal names
    bool refused;
  };
  const Case cases[] = {
      {{0x06, 0x08}, "TRUE, END", false},
      {with({0x02}, known, {0x08}),
       "PUSH EfiPeiReadOnlyVariable2Ppi (2AB86EF5-ECB5-4134-B556-3854CA1FE1B4), END", false},
      {with({0x00}, unknown, {0x08}), "BEFORE 01234567-89AB-CDEF-0123-456789ABCDEF, END", false},
      {with({0x02}, known, {0x05, 0x06, 0x04, 0x07, 0x03, 0x09, 0x08}),
       "NOT, TRUE, OR, FALSE, AND, SOR, END", false},
      {{0x0A, 0x08}, "opcode 0x0a at 0", true},
      {{0x02, 0x01, 0x02}, "ends inside the GUID at 1", true},
      {{0x06, 0x08, 0x08}, "bytes after END", true},
      {{0x06}, "does not end with END", true},
      {{}, "does not end with END", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    if (!c.refused) {
      EXPECT_THAT(DescribeDepex(c.expression), ::testing::EndsWith(c.says));
      continue;
    }
    try {
      DescribeDepex(c.expression);
      ADD_FAILURE() << "not refused";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.says));
    }
  }
}

// What a dispatcher checks in a file of ours, each sum taken here.
void ExpectSoundModuleFile(const ModuleFileEntry& entry, const Bytes& ffs, const Bytes& image) {
  ASSERT_GE(ffs.size(), 24u);
  EXPECT_TRUE(std::equal(entry.name.bytes.begin(), entry.name.bytes.end(), ffs.begin()));
  EXPECT_EQ(static_cast<size_t>(ffs[20] | ffs[21] << 8 | ffs[22] << 16), ffs.size());
  Bytes header(ffs.begin(), ffs.begin() + 24);
  header[17] = 0;  // file checksum
  header[23] = 0;  // state
  EXPECT_EQ(Sum(header), 0) << "header checksum";
  EXPECT_EQ(ffs[19] & 0x40, 0x40) << "checksum attribute";
  EXPECT_EQ(static_cast<uint8_t>(Sum(std::span(ffs).subspan(24)) + ffs[17]), 0) << "file checksum";
  EXPECT_EQ(ffs[23], 0x07) << "header and data valid, as a stand-alone file";

  const bool peim = entry.kind == ModuleKind::kPeim;
  const bool smm = entry.kind == ModuleKind::kSmm;
  EXPECT_EQ(ffs[18], peim ? 0x06 : smm ? 0x0A : 0x07);
  const uint8_t depex = peim ? 0x1B : smm ? 0x1C : 0x13;
  // A PEIM executes in place: its data on a 128-byte boundary (the nearest
  // nameable to the image's 0x20) and the image on a 0x20 boundary of it.
  EXPECT_EQ((ffs[19] >> 3) & 7, peim ? 2 : 0) << "data alignment";

  const std::vector<SectionView> sections = ReadSections(std::span(ffs).subspan(24));
  std::vector<uint8_t> types;
  for (const SectionView& s : sections) types.push_back(s.type);
  EXPECT_THAT(types, ::testing::AnyOf(::testing::ElementsAre(depex, 0x10, 0x15),
                                      ::testing::ElementsAre(depex, 0x19, 0x10, 0x15)));
  for (const SectionView& s : sections) {
    EXPECT_EQ(s.offset % 4, 0u);
    if (s.type == depex) {
      EXPECT_EQ(ReadAllOfDepex(s.body), entry.depex);
    }
    if (s.type == 0x10) {
      EXPECT_TRUE(std::equal(s.body.begin(), s.body.end(), image.begin(), image.end()));
      const size_t at = static_cast<size_t>(s.body.data() - ffs.data()) - 24;
      if (peim) {
        EXPECT_EQ(at % 0x20, 0u) << "image offset in the file's data";
      }
    }
    if (s.type == 0x15) {
      Bytes name;
      for (char c : entry.module) name.insert(name.end(), {static_cast<uint8_t>(c), 0});
      name.insert(name.end(), {0, 0});
      EXPECT_TRUE(std::equal(s.body.begin(), s.body.end(), name.begin(), name.end()));
    }
  }
}

TEST(ModuleFileTest, EveryShippedModuleHasASoundFileInTheBuild) {
  const std::vector<ModuleFileEntry> entries = ReadManifest(kManifest);
  // The fixed count keeps an empty or shortened manifest from passing the loop unnoticed; it
  // changes when a module is added.
  ASSERT_EQ(entries.size(), 8u);
  for (const ModuleFileEntry& entry : entries) {
    SCOPED_TRACE(entry.module);
    const Bytes ffs = ReadWholeFile(fs::path(FFS_DIR) / (entry.module + ".ffs"));
    const Bytes image = ReadWholeFile(TestImages() / (entry.module + ".efi"));
    ExpectSoundModuleFile(entry, ffs, image);
    // Rebuilding has to give the same bytes, so the builder's output may depend on nothing but the
    // entry and the image.
    EXPECT_EQ(BuildModuleFile(entry, image), ffs) << "the build's file is stale";
  }
}

// The test images' files as well: PEIMs, drivers and SMM drivers (file
// type 0x0A, SMM dependency section 0x1C).
TEST(ModuleFileTest, EveryTestModuleHasASoundFileInTheBuild) {
  const std::vector<ModuleFileEntry> entries = ReadManifest(kTestManifest);
  bool smm = false;
  for (const ModuleFileEntry& entry : entries) {
    SCOPED_TRACE(entry.module);
    smm = smm || entry.kind == ModuleKind::kSmm;
    const Bytes ffs = ReadWholeFile(fs::path(FFS_DIR) / "test" / (entry.module + ".ffs"));
    const Bytes image = ReadWholeFile(TestImages() / "test" / (entry.module + ".efi"));
    ExpectSoundModuleFile(entry, ffs, image);
    EXPECT_EQ(BuildModuleFile(entry, image), ffs) << "the build's file is stale";
  }
  EXPECT_TRUE(smm) << "no SMM driver among the test files";
}

TEST(ManifestTest, NamesWhatIsWrongByItsPath) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The messages give the place as a path with indexes from 0. In the last case both names are
  // valid alone, and the second entry, /files/1, is the one reported as the duplicate.
  const Case cases[] = {
      {R"({"files": [{"module": "A", "name": "nonsense", "type": "peim"}]})", "/files/0/name"},
      {R"({"files": [{"module": "A", "name": "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E",
                      "type": "app"}]})",
       "/files/0/type"},
      {R"({"files": [{"module": "../A", "name": "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E",
                      "type": "peim"}]})",
       "/files/0/module"},
      {R"({"files": [{"module": "A", "name": "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E",
                      "type": "peim", "depex": ["Unknown"]}]})",
       "/files/0/depex/0"},
      {R"({"files": [{"module": "A", "name": "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E", "type": "peim"},
                     {"module": "B", "name": "84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E", "type": "peim"}]})",
       "/files/1/name"},
  };
  const fs::path file = fs::temp_directory_path() / "fwpack_manifest_test.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    {
      // The inner scope closes the stream, so the text is on disk before ReadManifest opens the
      // file.
      std::ofstream out(file);
      out << c.json;
    }
    try {
      ReadManifest(file);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
  }
  fs::remove(file);
}

// ---- LZMA ----

TEST(LzmaAloneTest, DecodesWithinItsLimitOnly) {
  const Bytes data(3 << 20, 0x5A);
  Bytes lzma = EncodeLzmaAlone(data, 1 << 20);
  EXPECT_EQ(DecodeLzmaAlone(lzma, 3 << 20), data);
  EXPECT_THAT([&] { DecodeLzmaAlone(lzma, (3 << 20) - 1); },
              ::testing::ThrowsMessage<FormatError>(
                  ::testing::HasSubstr("LZMA header says 3145728 bytes, more than the 3145727")));
  // Without a stated size the limit is all that stops the decoder.
  std::fill(lzma.begin() + 5, lzma.begin() + 13, 0xFF);
  EXPECT_EQ(DecodeLzmaAlone(lzma, 3 << 20), data);
  EXPECT_THAT([&] { DecodeLzmaAlone(lzma, 1 << 20); },
              ::testing::ThrowsMessage<FormatError>(
                  ::testing::HasSubstr("LZMA data decodes to more than 1048576 bytes")));
  EXPECT_THROW(DecodeLzmaAlone(std::span(lzma).first(12), 3 << 20), FormatError);
}

// Found by the flash_volume fuzz target: a header naming a dictionary of
// GiBs made the encoder ask for ten times that to recompress a few KiB.
TEST(LzmaAloneTest, EncodesWithADictionaryNoLargerThanTheDataNeeds) {
  const Bytes data(100 << 10, 0x33);
  const Bytes lzma = EncodeLzmaAlone(data, 0xC0000000);
  EXPECT_EQ(LzmaAloneDictionarySize(lzma), 128u << 10);
  EXPECT_EQ(DecodeLzmaAlone(lzma, data.size()), data);
  EXPECT_EQ(LzmaAloneDictionarySize(EncodeLzmaAlone(data, 64 << 10)), 64u << 10)
      << "a dictionary smaller than the data is kept";
}

// ---- Volumes ----

constexpr size_t kVolumeSize = 0x10000;
// 56 fixed bytes, one 8-byte block map entry and the 8 zero bytes that end the map: 72, or 0x48.
constexpr size_t kHeaderLength = 0x48;

// An empty volume as a flash tool lays it out: erased to ones, files up to
// `alignment` bytes aligned, one block run.
Bytes EmptyVolume(uint32_t alignment_power) {
  Bytes v(kVolumeSize, 0xFF);
  // Clearing the header first leaves zero in every field not set below, the checksum and the block
  // map's terminator among them.
  std::fill(v.begin(), v.begin() + kHeaderLength, 0);
  const Guid fs = G("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  std::copy(fs.bytes.begin(), fs.bytes.end(), v.begin() + 16);
  const auto put = [&v](size_t at, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(32, 8, kVolumeSize);
  put(40, 4, 0x4856465F);
  // The alignment is a power of two held from bit 16 up: 7 gives 0x0007FEFF and allows 128 bytes,
  // 4 allows 16.
  put(44, 4, 0x0000FEFF | alignment_power << 16);
  put(48, 2, kHeaderLength);
  put(55, 1, 2);
  // The block map has to cover the volume: 0x10 blocks of 0x1000 bytes make 0x10000.
  put(56, 4, kVolumeSize / 0x1000);
  put(60, 4, 0x1000);
  // The sum is taken while bytes 50 and 51 are still zero and after all other fields are set.
  // Storing its negative makes the header's 16-bit words add up to 0: a sum of 0x1234 stores
  // 0xEDCC. A later change to any header field needs a new sum.
  uint16_t sum = 0;
  for (size_t i = 0; i < kHeaderLength; i += 2)
    sum = static_cast<uint16_t>(sum + (v[i] | v[i + 1] << 8));
  put(50, 2, static_cast<uint16_t>(-sum));
  return v;
}

// Keeps the manifest's order, which the volume tests rely on when they pair files with offsets by
// index.
std::vector<Bytes> ShippedFiles() {
  std::vector<Bytes> files;
  for (const ModuleFileEntry& entry : ReadManifest(kManifest)) {
    files.push_back(ReadWholeFile(fs::path(FFS_DIR) / (entry.module + ".ffs")));
  }
  return files;
}

TEST(VolumeTest, TakesEveryFileWithItsDataAlignedAndPadFilesBetween) {
  Bytes volume = EmptyVolume(7);
  const std::vector<Bytes> files = ShippedFiles();
  const std::vector<size_t> placed = AppendFiles(volume, files);
  ASSERT_EQ(placed.size(), files.size());
  // Files go into the free space in place; the volume must not grow.
  EXPECT_EQ(volume.size(), kVolumeSize);

  const FirmwareVolume read = ReadFirmwareVolume(volume);
  size_t ours = 0;
  for (const VolumeFile& entry : read.files) {
    EXPECT_EQ(entry.offset % 8, 0u);
    // Where erased bits are ones, a state bit is set by clearing it, so 0x07 is stored as its
    // inverse, 0xF8.
    EXPECT_EQ(volume[entry.offset + 23], 0xF8) << "state in a volume erased to ones";
    // Pad files (type 0xF0) have to meet the two checks above, but have no counterpart in the list
    // of files given.
    if (entry.file.type == 0xF0) continue;
    ASSERT_LT(ours, files.size());
    EXPECT_EQ(entry.offset, placed[ours]);
    // The alignment applies to the data, not the header: for 128 bytes a header may start at 0x68,
    // as 0x68 + 24 is 0x80.
    EXPECT_EQ((entry.offset + 24) % entry.file.data_alignment, 0u);
    Bytes stored(volume.begin() + entry.offset, volume.begin() + entry.offset + entry.file.size);
    // The state is the one byte that placing a file changes, so it is put back before the whole
    // file is compared.
    stored[23] = files[ours][23];
    EXPECT_EQ(stored, files[ours]);
    ++ours;
  }
  // Without this a volume that lacks the last files would pass, since the loop checks only those
  // it finds.
  EXPECT_EQ(ours, files.size());
  EXPECT_TRUE(std::all_of(volume.begin() + read.free_offset, volume.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(VolumeTest, RefusesWhatADispatcherWouldNotRead) {
  const Bytes good = [] {
    Bytes v = EmptyVolume(7);
    AppendFiles(v, ShippedFiles());
    return v;
  }();
  const std::vector<VolumeFile> files = ReadFirmwareVolume(good).files;
  // Skips pad files, so that the alterations below hit a module file, whose data has a checksum
  // over it.
  const size_t first = std::find_if(files.begin(), files.end(), [](const VolumeFile& f) {
                         return f.file.type != 0xF0;
                       })->offset;
  struct Case {
    const char* description;
    std::function<void(Bytes&)> alter;
    const char* message;
  };
  // Each alteration must be met by its own check. The state is outside the header checksum, so
  // 0xFC, which lacks the data-valid bit (its inverse is 0x03), is reported as a state. Offset 40
  // is 16 bytes into the file's data, past what the header checksum covers.
  const Case cases[] = {
      {"volume header checksum", [](Bytes& v) { v[56] ^= 1; }, "volume header checksum"},
      {"file header", [first](Bytes& v) { v[first + 18] ^= 1; }, "header checksum"},
      {"file data", [first](Bytes& v) { v[first + 40] ^= 1; }, "file checksum"},
      {"file state", [first](Bytes& v) { v[first + 23] = 0xFC; }, "state"},
      {"garbage in the free space", [](Bytes& v) { v[kVolumeSize - 1] = 0; }, "not erased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case alters a fresh copy, so one alteration cannot hide another.
    Bytes bytes = good;
    c.alter(bytes);
    try {
      ReadFirmwareVolume(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
  }
}

TEST(VolumeTest, RefusesFilesItCannotHold) {
  const std::vector<Bytes> files = ShippedFiles();
  // A volume that aligns no file beyond 16 bytes cannot hold an XIP PEIM.
  Bytes narrow = EmptyVolume(4);
  EXPECT_THROW(AppendFiles(narrow, files), FormatError);
  // Nor can a volume too small for them all.
  Bytes small = EmptyVolume(7);
  small.resize(0x2000);
  // The length field has to state the new size, and the header checksum is redone below, so that
  // the refusal is about room and not about a broken header. The value is 64 bits wide because the
  // shift goes up to 56.
  for (size_t i = 0; i < 8; ++i) small[32 + i] = static_cast<uint8_t>(uint64_t{0x2000} >> (8 * i));
  uint16_t sum = 0;
  // The old checksum is cleared first, or it would be counted in the new sum.
  small[50] = small[51] = 0;
  for (size_t i = 0; i < kHeaderLength; i += 2)
    sum = static_cast<uint16_t>(sum + (small[i] | small[i + 1] << 8));
  small[50] = static_cast<uint8_t>(-sum);
  small[51] = static_cast<uint8_t>(static_cast<uint16_t>(-sum) >> 8);
  EXPECT_THAT([&] { AppendFiles(small, files); },
              ::testing::ThrowsMessage<FormatError>(::testing::HasSubstr("does not fit")));
  // Nor a second file of a name the volume holds already.
  Bytes twice = EmptyVolume(7);
  // The first insertion has to succeed, so that only the repeated name can be what the second one
  // is refused for.
  AppendFiles(twice, std::vector<Bytes>{files[0]});
  EXPECT_THAT([&] { AppendFiles(twice, std::vector<Bytes>{files[0]}); },
              ::testing::ThrowsMessage<FormatError>(::testing::HasSubstr("already holds")));
}

// ---- A compressed flash image: Debian's OVMF ----

const fs::path kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";

// The inner volumes of a decompressed main volume, in order.
std::vector<FirmwareVolume> InnerVolumes(const Bytes& decompressed) {
  // Only sections of type 0x17, which hold a volume image, are read. Their order is kept, and the
  // test below takes the first as the PEI volume.
  std::vector<FirmwareVolume> volumes;
  for (const SectionView& s : ReadSections(decompressed)) {
    if (s.type == 0x17) volumes.push_back(ReadFirmwareVolume(s.body));
  }
  return volumes;
}

TEST(CompressedFlashTest, AddsFilesToThePeiVolumeAndKeepsEverySize) {
  // The image comes from an installed package, so a machine without it skips the test and does not
  // fail.
  if (!fs::exists(kOvmfCode)) GTEST_SKIP() << kOvmfCode << " is missing (package ovmf)";
  const Bytes original = ReadWholeFile(kOvmfCode);
  const Bytes file = ReadWholeFile(fs::path(FFS_DIR) / "WatchdogPei.ffs");
  Bytes flash = original;
  InsertIntoCompressedVolume(flash, InnerVolume::kPei, std::vector<Bytes>{file});

  EXPECT_EQ(flash.size(), original.size());
  // Past the main volume (SEC's volume) nothing moves.
  const size_t main_length = ReadFirmwareVolume(original).length;
  EXPECT_TRUE(std::equal(flash.begin() + main_length, flash.end(), original.begin() + main_length));

  const Bytes before = DecompressedMainVolume(original);
  const Bytes after = DecompressedMainVolume(flash);
  // The new file uses up free space inside the PEI volume, so the decompressed size and both inner
  // volumes' lengths stay as they were.
  EXPECT_EQ(after.size(), before.size());
  const std::vector<FirmwareVolume> old_volumes = InnerVolumes(before);
  const std::vector<FirmwareVolume> new_volumes = InnerVolumes(after);
  // Both counts are asserted before the indexing below.
  ASSERT_EQ(new_volumes.size(), 2u);
  ASSERT_EQ(old_volumes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(new_volumes[i].length, old_volumes[i].length);
  EXPECT_EQ(new_volumes[1].files.size(), old_volumes[1].files.size());

  // Files are appended, so the added one is the last in its volume.
  const VolumeFile& added = new_volumes[0].files.back();
  EXPECT_EQ(added.file.name, G("84B897E0-A1D4-42AA-BDB1-4BF3D581DA8E"));
  // Only the data is compared, from byte 24 on, because the state byte in the header differs once
  // the file is in a volume.
  EXPECT_TRUE(std::equal(added.file.data.begin(), added.file.data.end(), file.begin() + 24));
  // Firmware's decoder needs the real size in the LZMA header.
  const VolumeFile compressed = ReadFirmwareVolume(flash).files.back();
  const SectionView guided = ReadSections(compressed.file.data).front();
  // A GUID-defined section has a 16-byte GUID and then the 16-bit offset of its data, counted from
  // the section's start. The body begins after the 4-byte section header, hence the 4 taken off
  // below.
  const size_t data_offset = guided.body[16] | guided.body[17] << 8;
  uint64_t stated = 0;
  for (size_t i = 0; i < 8; ++i) {
    // An LZMA header has 5 bytes of properties and dictionary size, then the 64-bit unpacked size.
    // With a data offset of 24 that size is at body bytes 25 to 32. A stream of unknown length
    // would have all ones there and fail the comparison.
    stated |= uint64_t{guided.body[data_offset - 4 + 5 + i]} << (8 * i);
  }
  EXPECT_EQ(stated, after.size());
}

}  // namespace
}  // namespace fwpack
