#include "tools/boardsim/commands/setup_command.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/board/setup_record.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/setup_file.h"

namespace boardsim {
namespace {

void WriteRecord(const std::string& path, const std::vector<uint8_t>& record) {
  std::ofstream out(path, std::ios::binary);
  if (out)
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
  if (!out) throw UsageError(fmt::format("cannot write Setup file '{}'", path));
}

void Show(const std::string& path) {
  std::vector<uint8_t> record = ReadSetupFile(path);
  std::cout << fmt::format("{}: {} bytes\n", path, record.size());
  for (const board::SetupField& field : board::SetupFields()) {
    std::string value =
        field.offset < record.size()
            ? fmt::format("{:3} (0x{:02X})", record[field.offset], record[field.offset])
            : std::string("  - (beyond the record)");
    std::cout << fmt::format("  {:<24} {:>3}  {}  {}\n", field.name, field.offset, value,
                             field.readers);
  }
}

void Set(const std::string& path, const std::vector<std::string>& assignments) {
  std::vector<uint8_t> record = ReadSetupFile(path);
  for (const std::string& assignment : assignments) {
    try {
      board::ApplySetupAssignment(record, assignment);
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("{}: {}", assignment, error.what()));
    }
  }
  WriteRecord(path, record);
}

// A record someone has edited is not lost to a mistyped name.
void Create(const std::string& path, bool force) {
  if (!force && std::filesystem::exists(path)) {
    throw UsageError(fmt::format("'{}' exists; add --force to replace it", path));
  }
  WriteRecord(path, board::DefaultSetup());
}

}  // namespace

void AddSetupCommand(CLI::App& app) {
  CLI::App* setup = app.add_subcommand("setup", "Read, edit or create a Setup record file");
  setup->require_subcommand(1);

  auto show_path = std::make_shared<std::string>();
  CLI::App* show = setup->add_subcommand(
      "show", "Print every field in use by name, offset and value, and which module reads it");
  show->add_option("FILE", *show_path, "The record's raw bytes")->required();
  show->callback([show_path] {
    ExitWith([&] {
      Show(*show_path);
      return 0;
    });
  });

  auto set_path = std::make_shared<std::string>();
  auto assignments = std::make_shared<std::vector<std::string>>();
  CLI::App* set = setup->add_subcommand(
      "set", "Change bytes of a record file: NAME=VALUE or OFFSET=VALUE (decimal or 0x-hex)");
  set->add_option("FILE", *set_path, "The record's raw bytes")->required();
  set->add_option("ASSIGNMENT", *assignments, "NAME=VALUE or OFFSET=VALUE")->required();
  set->callback([set_path, assignments] {
    ExitWith([&] {
      Set(*set_path, *assignments);
      return 0;
    });
  });

  auto new_path = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  CLI::App* create = setup->add_subcommand("new", "Write the built-in default record");
  create->add_option("FILE", *new_path, "Where to write it")->required();
  create->add_flag("--force", *force, "Replace FILE when it exists");
  create->callback([new_path, force] {
    ExitWith([&] {
      Create(*new_path, *force);
      return 0;
    });
  });
}

}  // namespace boardsim
