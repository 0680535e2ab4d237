// Variable names are UTF-16 in the firmware and UTF-8 in files and on
// screens. A name read from a file must come back byte for byte when it is
// saved, and a name a module made up (any 16-bit units) must still print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board::core {

// Nothing when the text is not well-formed UTF-8.
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);
// Nothing when the units are not well-formed UTF-16 (a lone surrogate).
std::optional<std::string> Utf8FromUtf16(std::u16string_view text);
// For showing a name: a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace board::core
