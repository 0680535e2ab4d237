#include "tables_command.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "command_exit.h"
#include "host/board/board.h"
#include "host/board/platform_table_service.h"
#include "host/core/status_names.h"
#include "image_options.h"
#include "usage_error.h"

namespace boardsim {
namespace {

constexpr char kModule[] = "BoardTablePei";
constexpr size_t kBytesPerLine = 16;

// Runs the module's entry on a board of its own and reads the set through
// the PPI it installs, as the platform-table service would. A fault of its
// code, or a set that cannot be read, is the module's fault, as in a boot.
std::vector<board::BoardTable> ReadPublishedSet(const ImageOptions& images) {
  CheckImageDirectory(images.image_dir, {kModule});
  board::Board board({.image_dir = images.image_dir,
                      .instruction_budget = images.instruction_budget,
                      .modules = {kModule},
                      .table_service = board::BoardOptions::TableService::kNone});
  board::PeiWorld& world = board.StartPei();
  try {
    uint64_t status =
        world.RunEntry(world.Load(*board::ImageFiles::Find(images.image_dir, kModule)));
    auto ppi = world.core().FindPpi(board::guids::kBoardTablePpi);
    if (!ppi) {
      throw board::ModuleFault(kModule, std::nullopt, std::nullopt,
                               fmt::format("its entry returned {} and published no table set",
                                           board::core::StatusText(status)));
    }
    return board::ReadBoardTableSet(world.engine(), *ppi);
  } catch (const board::cpu::CpuFault& fault) {
    board::ModuleFault blamed = board::FaultIn(world.image_space(), fault);
    if (blamed.image() != "board") throw blamed;
    throw board::ModuleFault(kModule, std::nullopt, std::nullopt,
                             fmt::format("its table set cannot be read: {}", fault.what()));
  } catch (const board::image::ImageError& error) {
    throw UsageError(error.what());
  }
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
  auto images = std::make_shared<ImageOptions>();
  CLI::App* tables = app.add_subcommand(
      "tables", "Run BoardTablePei and list the table set it publishes, each table in hex");
  AddImageOptions(*tables, *images);
  tables->callback([images]() {
    ExitWith([&] {
      try {
        const std::vector<board::BoardTable> set = ReadPublishedSet(*images);
        for (size_t i = 0; i < set.size(); ++i) PrintTable(std::cout, i + 1, set[i]);
        return 0;
      } catch (const board::ModuleFault& fault) {
        PrintError(fault.what());
        return 3;
      }
    });
  });
}

}  // namespace boardsim
