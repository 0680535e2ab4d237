// fwpack as a user runs it, on small flash images laid out by the tests:
// what it refuses, with one line and its status, and that a refusal leaves
// every input as it was and no output, whole or partial, behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/fwpack_scratch.h"
#include "tools/fwpack/lzma_alone.h"

namespace fwpack::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::testing::Outcome;

TEST_F(FwpackTest, InsertAddsTheFileAndKeepsTheFlashSize) {
  Outcome run = Fwpack("insert " + Path("flash.fd") + " --volume pei --out " + Path("out.fd") +
                       " " + Path("peim.ffs"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(Path("out.fd")), fs::file_size(Path("flash.fd")));
  EXPECT_NE(boardsim::testing::Slurp(Path("out.fd")), boardsim::testing::Slurp(Path("flash.fd")));
  // What it wrote reads back, and holds the file once: a second insert is refused.
  Outcome again = Fwpack("insert " + Path("out.fd") + " --volume pei --out " + Path("again.fd") +
                         " " + Path("peim.ffs"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already holds a file named"), std::string::npos) << again.err;
}

TEST_F(FwpackTest, BadInputGetsOneLineAndLeavesEveryFileAsItWas) {
  fs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  { std::ofstream(Path("big.fd")); }
  fs::resize_file(Path("big.fd"), (64u << 20) + 1);
  fs::create_symlink(Path("flash.fd"), Path("link.fd"));
  // A GUID-defined section of 8 bytes, shorter than its own header.
  Write("short.fd", Volume(128, {StoredFile(0x33, 0x0B, Section(0x02, {0, 0, 0, 0}))}));
  // A stream whose header claims 2 GiB, which fwpack would have allocated.
  Write("bomb.fd", CompressedFlashStating(2ull << 30));
  // LZMA sections each holding the next, deeper than fwpack opens them.
  Bytes nested = Section(0x19, {1, 2, 3, 4});
  for (int level = 0; level < 8; ++level) nested = LzmaSection(EncodeLzmaAlone(nested, 1 << 16));
  Write("nested.fd", Volume(0x2000, {StoredFile(0x33, 0x0B, nested)}));
  // A stream that ends before the size its header states.
  Write("short-stream.fd", CompressedFlashStating(1ull << 20));
  // A file the PEI volume has no room for: refused after the work began.
  Write("large.ffs", StandAloneFile(0x44, 0x06, Section(0x19, Bytes(0x5000, 0))));

  std::ofstream(Path("huge-number.json")) << R"({"files": [], "n": 444e444})";
  fs::copy_file(fs::path(IMAGE_DIR) / "WatchdogPei.efi", Path("image.efi"));
  // A PEIM for the other processor than the flash's PEI core, a driver for
  // the other than its DXE core.
  Write("x64.ffs", StandAloneFile(0x55, 0x06, Section(0x10, PeHeader(kMachineX64))));
  Write("ia32.ffs", StandAloneFile(0x66, 0x07, Section(0x10, PeHeader(kMachineIa32))));
  const std::string flash = Path("flash.fd") + " ";
  const std::string out = " --out " + Path("out.fd");
  const std::string pei_core = "11111111-1111-1111-1111-111111111111 ";
  const std::string pack_into = " --images " + Path("folder") + " --out " + Path("ffs");
  const std::string insert = "insert " + Path("flash.fd") + " --volume pei ";
  const std::string into_out = " --volume pei --out " + Path("out.fd") + " " + Path("peim.ffs");
  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"check " + Path("folder"), 2, "cannot read " + Path("folder") + ": it is a directory"},
      {"check /dev/zero", 2, "cannot read /dev/zero: it is not a regular file"},
      {"check " + Path("fifo"), 2, "it is not a regular file"},
      {"check " + Path("big.fd"), 2, "it is larger than 64 MiB"},
      {"check " + Path("missing.ffs"), 2, "No such file or directory"},
      {"pack " + Path("fifo") + pack_into, 2, "it is not a regular file"},
      {"pack " + Path("folder") + pack_into, 2, "it is a directory"},
      {"pack " + Path("huge-number.json") + pack_into, 1, "huge-number.json: not a JSON object"},
      {"insert " + Path("folder") + into_out, 2, "it is a directory"},
      {"insert " + Path("fifo") + into_out, 2, "it is not a regular file"},
      {insert + "--out " + Path("out.fd") + " " + Path("folder"), 2, "it is a directory"},
      {insert + "--out " + Path("folder") + " " + Path("peim.ffs"), 2,
       "cannot write " + Path("folder") + ": it is a directory"},
      {insert + "--out " + Path("flash.fd") + " " + Path("peim.ffs"), 2, "it is the input"},
      {insert + "--out " + Path("link.fd") + " " + Path("peim.ffs"), 2, "it is the input"},
      {insert + "--out " + Path("peim.ffs") + " " + Path("peim.ffs"), 2, "it is the input"},
      {insert + "--out /no/such/folder/out.fd " + Path("peim.ffs"), 2, "cannot write"},
      {"insert " + Path("flash.fd") + " --volume bios --out " + Path("out.fd") + " " +
           Path("peim.ffs"),
       2, "--volume"},
      {"insert " + Path("short.fd") + into_out, 1,
       "section (8 bytes) is shorter than a GUID-defined section's header"},
      {"insert " + Path("bomb.fd") + into_out, 1,
       "LZMA header says 2147483648 bytes, more than the 268435456 fwpack takes"},
      {"insert " + Path("short-stream.fd") + into_out, 1, "LZMA decoding failed"},
      {insert + "--out " + Path("out.fd") + " " + Path("large.ffs"), 1,
       "does not fit in the volume's free space"},
      {insert + "--out " + Path("out.fd") + " " + Path("x64.ffs"), 1,
       "is built for x64 (0x8664), but the PEI core of this flash runs on IA-32 (0x014c)"},
      {"insert " + flash + "--volume dxe" + out + " " + Path("ia32.ffs"), 1,
       "is built for IA-32 (0x014c), but the DXE core of this flash runs on x64 (0x8664)"},
      {"insert " + flash + "--volume dxe" + out + " " + Path("peim.ffs"), 1,
       "a PEIM goes into the pei volume"},
      {insert + "--out " + Path("out.fd") + " " + Path("image.efi"), 1,
       "a PE image; pack it first"},
      {"check " + Path("image.efi"), 1, "image.efi: a PE image; pack it first (fwpack pack)"},
      {"check " + Path("flash.fd"), 1, "flash.fd: a flash image; use fwpack list"},
      {"list " + Path("folder"), 2, "it is a directory"},
      {"list " + Path("peim.ffs"), 1, "no firmware volume at offset 0"},
      {"list " + Path("bomb.fd"), 1, "more than the 268435456 fwpack takes"},
      {"list " + Path("short.fd"), 1, "GUID-defined section cut short"},
      {"list " + Path("nested.fd"), 1, "compressed sections nest too deep"},
      {"extract " + flash + "NoSuchModule -o " + Path("out.ffs"), 1,
       "no file named NoSuchModule in the flash"},
      {"extract " + flash + pei_core + "-o " + Path("flash.fd"), 2, "it is the input"},
      {"extract " + flash + pei_core + "-o " + Path("folder"), 2, "it is a directory"},
      {"extract " + flash + pei_core + "--section te -o " + Path("out.ffs"), 2, "--section"},
      {"extract " + Path("fifo") + " " + pei_core + "-o " + Path("out.ffs"), 2,
       "it is not a regular file"},
      {"remove " + flash + "WatchdogPei" + out, 1,
       "no file named WatchdogPei in the compressed volume's inner volumes"},
      {"remove " + flash + pei_core + "--out " + Path("flash.fd"), 2, "it is the input"},
      {"remove " + flash + pei_core, 2, "--out is required"},
      {"replace " + flash + pei_core + Path("peim.ffs") + out, 1,
       "the new file is of type 0x06, the one it replaces of 0x04"},
      {"replace " + flash + pei_core + Path("x64.ffs") + out, 1, "x64 (0x8664)"},
      {"replace " + flash + pei_core + Path("image.efi") + out, 1, "a PE image; pack it first"},
      {"replace " + flash + pei_core + Path("peim.ffs") + " --out " + Path("peim.ffs"), 2,
       "it is the input"},
      {"replace " + flash + pei_core + Path("missing.ffs") + out, 2, "No such file or directory"},
  };
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = Fwpack(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(), before) << "an input changed, or an output was left";
  }
}

}  // namespace
}  // namespace fwpack::testing
