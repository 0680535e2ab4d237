// The first byte in which what two boots left behind differ, for what the
// report's own lines do not show: "$CPM byte 12: 0x05 in place of 0x04".
#pragma once

#include <optional>
#include <string>

#include "host/board/board.h"

namespace boardsim {

// Tables by key; a table only one side holds is named as missing or extra.
std::optional<std::string> TableByteDifference(const std::optional<board::TableBytes>& baseline,
                                               const std::optional<board::TableBytes>& run);

std::optional<std::string> OemByteDifference(const std::optional<board::OemHookCall>& baseline,
                                             const std::optional<board::OemHookCall>& run);

}  // namespace boardsim
