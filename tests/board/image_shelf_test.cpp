// A run reads, checks and keeps its images the first time it needs them: a
// file changed while the run goes on is not seen by its later boots, and a
// run that starts after the change refuses what is wrong with it. No boot
// ever places one build's image with another build's symbols.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "board_bench.h"
#include "host/board/setup_record.h"
#include "host/image/pe_image.h"

namespace board::testing {
namespace {

namespace fs = std::filesystem;

// The shipped images and their twins, copied to a folder of the test's own.
class ChangedImages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("image_shelf_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "unstripped");
    for (const auto& entry : fs::directory_iterator(ImageDir())) {
      if (entry.path().extension() == ".efi")
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
    }
    for (const auto& entry : fs::directory_iterator(ImageDir() / "unstripped")) {
      if (entry.path().extension() == ".efi") {
        fs::copy_file(entry.path(), dir_ / "unstripped" / entry.path().filename());
      }
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Overwrite(const fs::path& file, const fs::path& with) {
    fs::copy_file(with, file, fs::copy_options::overwrite_existing);
  }
  void Garble(const fs::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "MZ not an image any more";
  }

  std::unique_ptr<Board> NewBoard() {
    auto board = std::make_unique<Board>(BoardOptions{.image_dir = dir_});
    board->variables().Set(u"Setup", core::guids::kSetupVariable,
                           {kSetupAttributes, DefaultSetup()});
    return board;
  }

  fs::path dir_;
};

std::vector<Access> AllAccesses(const trace::Trace& trace, int boot) {
  std::vector<Access> accesses;
  for (const trace::Event& event : trace.events()) {
    if (event.boot == boot && event.is_access()) accesses.push_back(AccessOf(event));
  }
  return accesses;
}

// Each change a build of the images could make between two boots of a run.
struct FileChange {
  const char* what;
  const char* module;
  bool twin;     // the change is to the symbol twin
  bool garbled;  // else the file becomes another module's
};

const FileChange kChanges[] = {
    {"an image garbled", "WatchdogPei", false, true},
    {"a twin garbled", "ThermalLimitDxe", true, true},
    {"an image swapped for another module's", "WatchdogDxe", false, false},
    {"a twin of another build", "SioPowerPolicyDxe", true, false},
    {"the SMM image garbled", "SleepHandlerSmm", false, true},
};

TEST_F(ChangedImages, AreNotSeenByTheRunThatReadThemAndRefusedByTheNext) {
  std::unique_ptr<Board> unchanged = NewBoard();
  unchanged->Boot();
  ASSERT_EQ(unchanged->Boot().ended, "completed");
  const std::vector<Access> second_boot = AllAccesses(unchanged->trace(), 2);
  for (const FileChange& change : kChanges) {
    SCOPED_TRACE(change.what);
    SetUp();
    std::unique_ptr<Board> board = NewBoard();
    ASSERT_EQ(board->Boot().ended, "completed");
    const fs::path file =
        (change.twin ? dir_ / "unstripped" : dir_) / (std::string(change.module) + ".efi");
    if (change.garbled) {
      Garble(file);
    } else {
      Overwrite(file, file.parent_path() / "ThermalLimitDxe.efi");
    }
    ASSERT_EQ(board->Boot().ended, "completed");
    EXPECT_EQ(AllAccesses(board->trace(), 2), second_boot);

    EXPECT_THROW(NewBoard()->Boot(), image::ImageError);
  }
}

}  // namespace
}  // namespace board::testing
