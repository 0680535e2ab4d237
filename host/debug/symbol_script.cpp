#include "host/debug/symbol_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace board::debug {
namespace {

constexpr uint32_t kDiscardable = 0x02000000;

// gdb splits the command's arguments as a shell would: quoted, with
// backslashes before quotes and backslashes.
std::string QuotedPath(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (char c : path.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw std::invalid_argument(
          fmt::format("the path of a symbol file holds a control character: {:?}", path.string()));
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Section names come from the file: one that is not a plain name stays out
// of the script, where it could end the line and start a command.
bool PlainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$';
  });
}

bool Loaded(const image::Section& section) {
  return section.virtual_size != 0 && PlainName(section.name) &&
         (section.characteristics & kDiscardable) == 0 && !section.name.starts_with(".debug") &&
         !section.name.starts_with("/");
}

std::string AddSymbolFile(const LoadedImage& image, const std::filesystem::path& twin_dir) {
  if (!image.symbols) return fmt::format("# {}: no unstripped twin, no symbols\n", image.name);
  std::string line =
      "add-symbol-file " +
      QuotedPath(std::filesystem::absolute(twin_dir / fmt::format("{}.efi", image.name)));
  // The code section goes first and alone: older gdbs take it without -s.
  for (const image::Section& section : image.symbols->sections()) {
    if (Loaded(section) && section.name == ".text") {
      line += fmt::format(" {:#x}", image.base + section.virtual_address);
    }
  }
  for (const image::Section& section : image.symbols->sections()) {
    if (Loaded(section) && section.name != ".text") {
      line += fmt::format(" -s {} {:#x}", section.name, image.base + section.virtual_address);
    }
  }
  return fmt::format("# {} at {:#x}\n{}\n", image.name, image.base, line);
}

}  // namespace

std::string SymbolScript(std::span<const LoadedImage> images, const std::filesystem::path& twin_dir,
                         std::string_view what,
                         const std::optional<std::filesystem::path>& return_trap) {
  std::string script = fmt::format("# Symbols of {}, where boardsim loaded them.\n", what);
  // gdb asks before adding each file; the answers are known.
  script += "set confirm off\n";
  if (return_trap) {
    script += "# The address calls into image code return to, where a backtrace ends.\n";
    script += "file " + QuotedPath(std::filesystem::absolute(*return_trap)) + "\n";
  }
  for (const LoadedImage& image : images) script += AddSymbolFile(image, twin_dir);
  script += "set confirm on\n";
  return script;
}

}  // namespace board::debug
