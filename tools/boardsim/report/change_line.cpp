#include "tools/boardsim/report/change_line.h"

#include <fmt/format.h>

#include <utility>

namespace boardsim {

std::string Hex(uint64_t value, int width) {
  return fmt::format("{:#0{}x}", value, width / 4 + 2);
}

namespace {

// " (SLP_TYP 5, SLP_EN)" after a value, for registers with named bits.
std::string BitsText(const RegisterName& name, uint64_t value) {
  if (name.bits == nullptr) return "";
  std::string bits = name.bits(value);
  return bits.empty() ? "" : fmt::format(" ({})", bits);
}

}  // namespace

ChangeLine NoteLine(std::string text) {
  return {.text = std::move(text)};
}

ChangeLine WriteLine(const RegisterName& name, int width, std::optional<uint64_t> old,
                     uint64_t value) {
  std::string written = Hex(value, width);
  if (name.effect == WriteEffect::kCommand) {
    return {.text = fmt::format("{} <- {}", name.text, written),
            .command_register = name.text,
            .value = written};
  }
  if (!old) return {.text = fmt::format("{} <- {}, nothing there", name.text, written)};
  std::string before = Hex(*old, width);
  if (name.effect == WriteEffect::kClearOnes) {
    return {.text = fmt::format("{}: {}, clear {}{}", name.text, before, written,
                                BitsText(name, value))};
  }
  if (*old == value) {
    return {.text = fmt::format("{}: {} unchanged{}", name.text, before, BitsText(name, value))};
  }
  return {.text = fmt::format("{}: {} -> {}{}", name.text, before, written, BitsText(name, value))};
}

void AppendLine(std::vector<ChangeLine>& lines, ChangeLine line) {
  if (!lines.empty()) {
    ChangeLine& last = lines.back();
    bool same_command =
        !line.command_register.empty() && last.command_register == line.command_register;
    if (same_command) {
      ++last.count;
      last.last_value = line.value;
      return;
    }
    if (last.text == line.text) {
      ++last.count;
      return;
    }
  }
  lines.push_back(std::move(line));
}

std::string LineText(const ChangeLine& line) {
  std::string text = line.text;
  if (!line.last_value.empty() && line.last_value != line.value) {
    text += fmt::format(" .. {}", line.last_value);
  }
  if (line.count > 1) text += fmt::format("  x{}", line.count);
  return text;
}

}  // namespace boardsim
