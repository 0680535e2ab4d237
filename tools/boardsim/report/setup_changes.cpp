#include "tools/boardsim/report/setup_changes.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/board/setup_record.h"

namespace boardsim {
namespace {

std::optional<uint8_t> ByteAt(const std::vector<uint8_t>& record, size_t offset) {
  if (offset >= record.size()) return std::nullopt;
  return record[offset];
}

std::string FieldAt(size_t offset) {
  for (const board::SetupField& field : board::SetupFields()) {
    if (field.offset == offset) return field.name;
  }
  return "";
}

std::string ByteText(std::optional<uint8_t> value) {
  return value ? fmt::format("{:#04x}", *value) : "none";
}

}  // namespace

std::vector<SetupChange> SetupChanges(const board::BootRecord& boot) {
  if (!boot.setup_before || !boot.setup_after) return {};
  const std::vector<uint8_t>& before = *boot.setup_before;
  const std::vector<uint8_t>& after = *boot.setup_after;
  std::vector<SetupChange> changes;
  for (size_t offset = 0; offset < std::max(before.size(), after.size()); ++offset) {
    std::optional<uint8_t> old = ByteAt(before, offset), now = ByteAt(after, offset);
    if (old != now) changes.push_back({offset, FieldAt(offset), old, now});
  }
  return changes;
}

std::string SetupChangeText(const SetupChange& change) {
  return fmt::format("{}{}: {} -> {}", change.offset,
                     change.field.empty() ? "" : " " + change.field, ByteText(change.before),
                     ByteText(change.after));
}

}  // namespace boardsim
