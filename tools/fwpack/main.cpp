// fwpack: builds our modules' firmware files, and lists, extracts, adds,
// removes and replaces firmware files in the compressed volumes of a flash
// image. Exit status 0 done, 1 a file is not
// what it must be, 2 bad arguments or unreadable paths.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/fwpack/commands.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/image_commands.h"
#include "tools/version/version.h"

namespace {

namespace fs = std::filesystem;

struct Arguments {
  fs::path manifest, image_dir, out_dir, flash, output, replacement;
  std::string volume, which, section;
  std::vector<fs::path> files;
};

constexpr const char* kWhichHelp = "the file's GUID, or the name its UI section gives it";

void AddImageCommands(CLI::App& app, Arguments& args) {
  CLI::App* list = app.add_subcommand("list", "show the volumes and files of a flash image");
  list->add_option("flash", args.flash, "the flash image to read")->required();
  list->callback([&] { fwpack::ListCommand(args.flash, std::cout); });

  CLI::App* extract = app.add_subcommand("extract", "write one file of a flash image");
  extract->add_option("flash", args.flash, "the flash image to read")->required();
  extract->add_option("which", args.which, kWhichHelp)->required();
  extract->add_option("-o,--out", args.output, "the file to write")->required();
  extract->add_option("--section", args.section, "pe32: write only the image")
      ->check(CLI::IsMember({"pe32"}));
  extract->callback([&] {
    fwpack::ExtractCommand(args.flash, args.which, !args.section.empty(), args.output, std::cout);
  });

  CLI::App* remove = app.add_subcommand("remove", "write a flash image without one file");
  remove->add_option("flash", args.flash, "the flash image to read")->required();
  remove->add_option("which", args.which, kWhichHelp)->required();
  remove->add_option("--out", args.output, "the flash image to write")->required();
  remove->callback([&] { fwpack::RemoveCommand(args.flash, args.which, args.output, std::cout); });

  CLI::App* replace =
      app.add_subcommand("replace", "write a flash image with one file exchanged for another");
  replace->add_option("flash", args.flash, "the flash image to read")->required();
  replace->add_option("which", args.which, kWhichHelp)->required();
  replace->add_option("file", args.replacement, "the .ffs file to put in its place")->required();
  replace->add_option("--out", args.output, "the flash image to write")->required();
  replace->callback([&] {
    fwpack::ReplaceCommand(args.flash, args.which, args.replacement, args.output, std::cout);
  });
}

void AddCommands(CLI::App& app, Arguments& args) {
  CLI::App* pack = app.add_subcommand("pack", "write <Module>.ffs for every file of a manifest");
  pack->add_option("manifest", args.manifest, "the JSON list of files")->required();
  pack->add_option("--images", args.image_dir, "where the .efi images are")->required();
  pack->add_option("--out", args.out_dir, "where the .ffs files go")->required();
  pack->callback(
      [&] { fwpack::PackCommand(args.manifest, args.image_dir, args.out_dir, std::cout); });

  CLI::App* insert =
      app.add_subcommand("insert", "add firmware files to an inner volume of a flash image");
  insert->add_option("flash", args.flash, "the flash image to read")->required();
  insert->add_option("--volume", args.volume, "pei or dxe")
      ->required()
      ->check(CLI::IsMember({"pei", "dxe"}));
  insert->add_option("--out", args.output, "the flash image to write")->required();
  insert->add_option("files", args.files, "the .ffs files, in order")->required();
  insert->callback(
      [&] { fwpack::InsertCommand(args.flash, args.volume, args.files, args.output, std::cout); });

  CLI::App* check = app.add_subcommand("check", "read .ffs files and say what each holds");
  check->add_option("files", args.files, "the .ffs files")->required();
  check->callback([&] { fwpack::CheckCommand(args.files, std::cout); });
  AddImageCommands(app, args);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fwpack: firmware files of our modules, and flash images that hold them"};
  app.set_version_flag("--version", build_version::VersionText("fwpack"),
                       "Print the commit and the date of the build, and exit");
  // At most one command; --version stands alone, so the lack of one is
  // checked after the parse.
  app.require_subcommand(0, 1);
  Arguments args;
  AddCommands(app, args);
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) {
      std::cerr << "fwpack: A subcommand is required (see --help)\n";
      return 2;
    }
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "fwpack: " << error.what() << " (see --help)\n";
    return 2;
  } catch (const fwpack::FileError& error) {
    std::cerr << "fwpack: " << error.what() << '\n';
    return 2;
  } catch (const fwpack::FormatError& error) {
    std::cerr << "fwpack: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
