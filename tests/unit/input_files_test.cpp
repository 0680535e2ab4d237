// Input files are read only when they are ordinary files of a sensible size,
// and never block; output files that a run rewrites are replaced whole or
// left as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/files/regular_file.h"
#include "host/files/replacement_file.h"

namespace {

namespace fs = std::filesystem;
using board::files::FileError;
using ::testing::HasSubstr;

class InputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("input-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string ReadError(const fs::path& path, uint64_t max_size = 1024) const {
    try {
      board::files::ReadRegularFile(path, max_size);
    } catch (const FileError& error) {
      return error.what();
    }
    return "(read)";
  }

  fs::path dir_;
};

TEST_F(InputFilesTest, ReadsOrdinaryFilesWithinTheLimit) {
  EXPECT_EQ(board::files::ReadRegularText(Write("a.txt", "twelve bytes"), 12), "twelve bytes");
  EXPECT_EQ(board::files::ReadRegularText(Write("empty.txt", ""), 12), "");
  fs::create_symlink(dir_ / "a.txt", dir_ / "link");
  EXPECT_EQ(board::files::ReadRegularText(dir_ / "link", 12), "twelve bytes");
}

TEST_F(InputFilesTest, RefusesWhatIsNotAnOrdinaryFileOfThatSize) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    std::string says;
  };
  for (const Case& c : {
           Case{dir_ / "folder", "it is a directory"},
           Case{dir_ / "fifo", "it is not a regular file"},  // would block in a plain open
           Case{"/dev/zero", "it is not a regular file"},    // would never end
           Case{Write("big", std::string(1025, 'x')), "it is larger than 1 KiB"},
           Case{dir_ / "none", "No such file or directory"},
       }) {
    EXPECT_THAT(ReadError(c.path), HasSubstr(c.says)) << c.path;
  }
}

TEST_F(InputFilesTest, ReplacementTakesThePlaceOfTheFileOnlyWhenCommitted) {
  fs::path file = Write("store.json", "old");
  ::chmod(file.c_str(), 0640);
  { board::files::ReplacementFile abandoned(file); }
  EXPECT_EQ(Slurp(file), "old");
  {
    board::files::ReplacementFile replacement(file);
    replacement.Commit("new");
  }
  EXPECT_EQ(Slurp(file), "new");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "the permissions it had";
  // No temporary file is left beside it either way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(InputFilesTest, ReplacementOfAFileThatCannotBeWrittenFailsAtOnce) {
  EXPECT_THROW(board::files::ReplacementFile(dir_ / "no" / "such" / "store.json"), FileError);
  board::files::ReplacementFile fresh(dir_ / "new.json");
  fresh.Commit("{}");
  EXPECT_EQ(Slurp(dir_ / "new.json"), "{}");
}

}  // namespace
