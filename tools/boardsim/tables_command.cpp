#include "tables_command.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "command_exit.h"
#include "host/board/board.h"
#include "host/board/platform_table_service.h"
#include "usage_error.h"

namespace boardsim {
namespace {

constexpr char kModule[] = "BoardTablePei";
constexpr size_t kBytesPerLine = 16;

// Runs the module's entry on a board of its own and reads the set through
// the PPI it installs, as the platform-table service would.
std::vector<board::BoardTable> ReadPublishedSet(const std::string& image_dir) {
  if (!std::filesystem::is_directory(image_dir)) {
    throw UsageError(fmt::format("no image directory '{}'", image_dir));
  }
  auto files = board::ImageFiles::Find(image_dir, kModule);
  if (!files) throw UsageError(fmt::format("no {} image in '{}'", kModule, image_dir));
  board::Board board({.image_dir = image_dir,
                      .modules = {kModule},
                      .table_service = board::BoardOptions::TableService::kNone});
  board::PeiWorld& world = board.StartPei();
  uint64_t status = world.RunEntry(world.Load(*files));
  auto ppi = world.core().FindPpi(board::guids::kBoardTablePpi);
  if (!ppi) throw std::runtime_error(fmt::format("{} entry returned {:#x}", kModule, status));
  return board::ReadBoardTableSet(world.engine(), *ppi);
}

void PrintTable(std::ostream& out, size_t number, const board::BoardTable& table) {
  out << fmt::format("#{} {}  variant {:#x}  attributes {:#04x}  size {}\n", number,
                     table.signature, table.variant, table.attributes, table.bytes.size());
  for (size_t line = 0; line < table.bytes.size(); line += kBytesPerLine) {
    std::string hex;
    for (size_t i = line; i < std::min(line + kBytesPerLine, table.bytes.size()); ++i) {
      hex += fmt::format(" {:02x}", table.bytes[i]);
    }
    out << fmt::format("  {:04x}:{}\n", line, hex);
  }
}

}  // namespace

void AddTablesCommand(CLI::App& app) {
  auto image_dir = std::make_shared<std::string>(BOARDSIM_IMAGE_DIR);
  CLI::App* tables = app.add_subcommand(
      "tables", "Run BoardTablePei and list the table set it publishes, each table in hex");
  tables->add_option("--images", *image_dir, "Directory of the firmware images")
      ->type_name("DIR")
      ->capture_default_str();
  tables->callback([image_dir]() {
    ExitWith([&] {
      const std::vector<board::BoardTable> set = ReadPublishedSet(*image_dir);
      for (size_t i = 0; i < set.size(); ++i) PrintTable(std::cout, i + 1, set[i]);
      return 0;
    });
  });
}

}  // namespace boardsim
