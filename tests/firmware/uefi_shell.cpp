/*
 * Builds the shell lines that a test passes to a boot, and parses the serial text that comes back.
 * Both parsers strip the colour sequences first, then match by regular expression, and text that
 * does not match yields an empty result instead of an error.
 */
#include "uefi_shell.h"

#include <fmt/format.h>

#include <regex>
#include <sstream>

namespace firmware::testing {
namespace {

// The console colours its output; the words are what the tests read.
std::string PlainText(std::string_view serial) {
  static const std::regex kEscape("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(std::string(serial), kEscape, "");
}

}  // namespace

std::string SetSetup(const std::vector<uint8_t>& bytes) {
  std::string hex;
  // Two digits for each byte keep offsets intact: 7 becomes 07, not 7.
  for (uint8_t byte : bytes) hex += fmt::format("{:02x}", byte);
  return fmt::format("setvar Setup -guid {} -nv -bs -rt ={}", kSetupGuid, hex);
}

std::string DumpSetup() {
  return fmt::format("dmpstore Setup -guid {}", kSetupGuid);
}

std::string Load(std::string_view image) {
  return fmt::format("load -nc {}", image);
}

std::vector<DumpedVariable> DumpedVariables(std::string_view serial) {
  // "Variable NV+RT+BS '<guid>:Setup' DataSize = 0x169", then lines of
  // "  00000000: 03 0A ... 3B-42 ...  *ascii*".
  static const std::regex kHeader(R"(^Variable (\S+) ')");
  static const std::regex kRow(R"(^\s+[0-9A-F]{8}: ([0-9A-F -]+)\*)");
  std::vector<DumpedVariable> variables;
  std::istringstream lines(PlainText(serial));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, kHeader)) {
      variables.push_back({match[1].str(), {}});
    } else if (!variables.empty() && std::regex_search(line, match, kRow)) {
      // A dash joins the eighth and ninth bytes. Left in, "3B-42" would be read as one token, and
      // stoul would stop at the dash and lose 42.
      std::string row = match[1].str();
      for (char& c : row) c = c == '-' ? ' ' : c;
      std::istringstream bytes(row);
      std::string byte;
      while (bytes >> byte) {
        variables.back().bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
      }
    }
  }
  return variables;
}

std::string LoadStatus(std::string_view serial, std::string_view image) {
  // "Image 'FS0:\WatchdogDxe.efi' loaded at 5E78000 - Success"
  std::string name;
  // An unescaped dot would match any character.
  for (char c : image) name += c == '.' ? std::string("\\.") : std::string(1, c);
  const std::regex kLoaded(R"(Image 'FS0:\\)" + name + R"(' loaded at [0-9A-F]+ - ([^\r\n]*))");
  std::string text = PlainText(serial);
  std::smatch match;
  // The first report wins, and the capture stops before a carriage return, so "Success" compares
  // equal.
  return std::regex_search(text, match, kLoaded) ? match[1].str() : std::string();
}

}  // namespace firmware::testing
