// fwpack as a user runs it, on small flash images laid out by the tests:
// what it refuses, with one line and its status, and that a refusal leaves
// every input as it was and no output, whole or partial, behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "boardsim_runner.h"
#include "tests/cli/flash_fixtures.h"

namespace fwpack::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::testing::Outcome;

class FwpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = boardsim::testing::ScratchDir("fwpack");
    Write("flash.fd", CompressedFlash());
    fs::copy_file(fs::path(FFS_DIR) / "WatchdogPei.ffs", dir_ / "peim.ffs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Outcome Fwpack(const std::string& arguments) const {
    return boardsim::testing::RunProgram(FWPACK, arguments,
                                         dir_.parent_path() / (dir_.filename().string() + ".err"));
  }
  // Every entry of the folder with its contents (a size for large files),
  // to tell that a run changed nothing and left nothing.
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      std::string& seen = entries[entry.path().lexically_relative(dir_).string()];
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      seen = entry.file_size() > (1 << 20) ? std::to_string(entry.file_size())
                                           : boardsim::testing::Slurp(entry.path());
    }
    return entries;
  }

  fs::path dir_;
};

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
  // A stream that ends before the size its header states.
  Write("short-stream.fd", CompressedFlashStating(1ull << 20));
  // A file the PEI volume has no room for: refused after the work began.
  Write("large.ffs", StandAloneFile(0x44, 0x06, Section(0x19, Bytes(0x5000, 0))));

  std::ofstream(Path("huge-number.json")) << R"({"files": [], "n": 444e444})";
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
