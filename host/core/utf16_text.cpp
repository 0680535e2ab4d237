/*
 * Converts text between UTF-8 and UTF-16 one code point at a time: a decoder reads one and moves
 * the position on, and an appender writes it in the other encoding. Utf16FromUtf8 and
 * Utf8FromUtf16 give up the whole result at the first ill-formed sequence, while ToUtf8 puts in a
 * replacement character and carries on.
 */
#include "host/core/utf16_text.h"

#include <cstdint>

namespace board::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Takes code points up to U+10FFFF. The lead byte holds the top bits and each later byte six more:
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, which
    // splits into D83D and DE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code >> 10));
    out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  }
}

// The code point at text[at], advancing at; nothing for an ill-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  // The lead byte's high bits give the length. A continuation byte, or anything from 0xF8 up,
  // cannot start a sequence and gives 0.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Indexed by length, the least code point that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || IsHighSurrogate(code) ||
      IsLowSurrogate(code)) {
    return std::nullopt;
  }
  at += length;
  return code;
}

// The code point at text[at], advancing at; nothing for a lone surrogate.
std::optional<char32_t> DecodeUtf16(std::u16string_view text, size_t& at) {
  // The position moves past this unit even when decoding fails, but past a second one only once
  // that is known to be a low surrogate.
  char32_t unit = text[at++];
  if (IsLowSurrogate(unit)) return std::nullopt;
  if (!IsHighSurrogate(unit)) return unit;
  if (at == text.size() || !IsLowSurrogate(text[at])) return std::nullopt;
  char32_t low = text[at++];
  // Undoes the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    std::optional<char32_t> code = DecodeUtf8(text, at);
    if (!code) return std::nullopt;
    AppendUtf16(out, *code);
  }
  return out;
}

std::optional<std::string> Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    std::optional<char32_t> code = DecodeUtf16(text, at);
    if (!code) return std::nullopt;
    AppendUtf8(out, *code);
  }
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t from = at;
    std::optional<char32_t> code = DecodeUtf16(text, at);
    // A high surrogate without its partner stands alone; what follows it is
    // decoded afresh.
    if (!code) at = from + 1;
    AppendUtf8(out, code.value_or(kReplacement));
  }
  return out;
}

}  // namespace board::core
