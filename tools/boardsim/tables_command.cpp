#include "tables_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>

#include "command_exit.h"
#include "fault_message.h"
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

// Printable bytes as themselves, the rest as dots, as a hex dump shows them.
std::string AsciiColumn(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
  return text;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// Sixteen bytes a line with their text; whole lines of zeros fold into one.
void PrintTable(std::ostream& out, size_t number, const board::BoardTable& table) {
  out << fmt::format("#{} {}  variant {:#x}  attributes {:#04x}  size {}\n", number,
                     table.signature, table.variant, table.attributes, table.bytes.size());
  std::span<const uint8_t> bytes(table.bytes);
  for (size_t line = 0; line < bytes.size(); line += kBytesPerLine) {
    std::span<const uint8_t> part =
        bytes.subspan(line, std::min(kBytesPerLine, bytes.size() - line));
    if (part.size() == kBytesPerLine && AllZero(part)) {
      size_t end = line + kBytesPerLine;
      while (end + kBytesPerLine <= bytes.size() && AllZero(bytes.subspan(end, kBytesPerLine))) {
        end += kBytesPerLine;
      }
      if (end > line + kBytesPerLine) {
        out << fmt::format("  {:04x}-{:04x}: all zero\n", line, end - 1);
        line = end - kBytesPerLine;
        continue;
      }
    }
    std::string hex;
    for (uint8_t byte : part) hex += fmt::format(" {:02x}", byte);
    out << fmt::format("  {:04x}:{:<{}}  |{}|\n", line, hex, kBytesPerLine * 3, AsciiColumn(part));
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
        PrintFault(fault);
        return 3;
      }
    });
  });
}

}  // namespace boardsim
