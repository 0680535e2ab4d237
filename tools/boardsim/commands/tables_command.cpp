#include "tools/boardsim/commands/tables_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>

#include "host/board/board.h"
#include "host/board/platform_table_service.h"
#include "host/core/status_names.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/fault_message.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/run/scenario_run.h"
#include "tools/boardsim/scenario/scenario.h"
#include "tools/boardsim/scenario/scenario_options.h"

namespace boardsim {
namespace {

constexpr char kModule[] = "BoardTablePei";
constexpr size_t kBytesPerLine = 16;

struct TablesArguments {
  ImageOptions images;
  Scenario scenario;  // the Setup options only
  std::string variables_file;
};

// The set as published, and the platform-table service's working copies as
// the module patched them from "Setup".
struct TableSet {
  std::vector<board::BoardTable> published;
  board::TableBytes patched;
  bool had_setup = true;  // whether the store held "Setup" for the module to read
};

// Runs the module's entry on a board of its own and reads the set through
// the PPI it installs, then plays the platform-table service, whose
// installation the module answers by patching the service's copies, as in
// a boot. A fault of its code, or a set that cannot be read, is the
// module's fault, as in a boot.
TableSet ReadTableSet(const TablesArguments& args) {
  CheckImageDirectory(args.images.image_dir, {kModule});
  ResolvedScenario resolved = Resolve(args.scenario, [&](ScenarioPart part, size_t index) {
    return OptionLabel(args.scenario, part, index);
  });
  board::Board board({.image_dir = args.images.image_dir,
                      .instruction_budget = args.images.instruction_budget,
                      .modules = {kModule},
                      .table_service = board::BoardOptions::TableService::kNone});
  board.variables() = LoadVariables(args.variables_file);
  PrepareBoard(resolved, board);
  const bool had_setup =
      board.variables().Find(u"Setup", board::core::guids::kSetupVariable) != nullptr;
  board::PeiWorld& world = board.StartPei();
  try {
    uint64_t status =
        world.RunEntry(world.Load(*board::ImageFiles::Find(args.images.image_dir, kModule)));
    auto ppi = world.core().FindPpi(board::guids::kBoardTablePpi);
    if (!ppi) {
      throw board::ModuleFault(kModule, std::nullopt, std::nullopt,
                               fmt::format("its entry returned {} and published no table set",
                                           board::core::StatusText(status)));
    }
    TableSet set{.published = board::ReadBoardTableSet(world.engine(), *ppi),
                 .had_setup = had_setup};
    auto service = board::PlatformTableService::Install(world);
    set.patched = service.WorkingCopies(world.engine());
    return set;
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

std::string DumpLine(size_t offset, std::span<const uint8_t> part) {
  std::string hex;
  for (uint8_t byte : part) hex += fmt::format(" {:02x}", byte);
  return fmt::format("  {:04x}:{:<{}}  |{}|\n", offset, hex, kBytesPerLine * 3, AsciiColumn(part));
}

// The lines of the working copy that the patch changed, as they read after it.
// Without a "Setup" to read, the module patches from its own defaults.
void PrintPatchedLines(std::ostream& out, std::span<const uint8_t> published,
                       std::span<const uint8_t> patched, bool had_setup) {
  if (std::equal(published.begin(), published.end(), patched.begin(), patched.end())) return;
  out << (had_setup ? "  patched from Setup:\n" : "  patched without Setup:\n");
  for (size_t line = 0; line < patched.size(); line += kBytesPerLine) {
    size_t length = std::min(kBytesPerLine, patched.size() - line);
    std::span<const uint8_t> after = patched.subspan(line, length);
    std::span<const uint8_t> before =
        line < published.size() ? published.subspan(line, std::min(length, published.size() - line))
                                : std::span<const uint8_t>();
    if (!std::equal(before.begin(), before.end(), after.begin(), after.end())) {
      out << DumpLine(line, after);
    }
  }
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
    out << DumpLine(line, part);
  }
}

}  // namespace

void AddTablesCommand(CLI::App& app) {
  auto args = std::make_shared<TablesArguments>();
  CLI::App* tables = app.add_subcommand(
      "tables",
      "Run BoardTablePei and list the table set it publishes, each table in hex, with the lines "
      "that its patching from Setup changes in the platform-table service's copy");
  AddSetupOptions(*tables, args->scenario);
  tables
      ->add_option("--variables", args->variables_file,
                   "Take Setup from the non-volatile store in FILE (read only)")
      ->type_name("FILE");
  AddImageOptions(*tables, args->images);
  tables->footer(SetupFieldList());
  tables->callback([args]() {
    ExitWith([&] {
      try {
        const TableSet set = ReadTableSet(*args);
        for (size_t i = 0; i < set.published.size(); ++i) {
          const board::BoardTable& table = set.published[i];
          PrintTable(std::cout, i + 1, table);
          auto patched = set.patched.find(table.Key());
          if (patched != set.patched.end()) {
            PrintPatchedLines(std::cout, table.bytes, patched->second, set.had_setup);
          }
        }
        return 0;
      } catch (const board::ModuleFault& fault) {
        PrintFault(fault);
        return 3;
      }
    });
  });
}

}  // namespace boardsim
