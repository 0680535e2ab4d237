#include "tools/boardsim/report/table_fields.h"

#include <fmt/format.h>

#include <ostream>

namespace boardsim {
namespace {

constexpr size_t kMainFirstPatched = 99;
constexpr size_t kMainLastPatched = 109;
constexpr size_t kA80Patched = 16;
constexpr size_t kKeyedBody = 16;
constexpr size_t kKeyedRoom = 100;

std::string KeyedValue(const std::vector<uint8_t>& table, uint8_t key) {
  for (size_t i = 0; i < kKeyedRoom && kKeyedBody + 2 * i + 1 < table.size(); ++i) {
    uint8_t entry_key = table[kKeyedBody + 2 * i];
    if (entry_key == 0x00 || entry_key == 0xFF) break;
    if (entry_key == key) return fmt::format("{:#04x}", table[kKeyedBody + 2 * i + 1]);
  }
  return "none";
}

}  // namespace

void PrintPatchedTableFields(std::ostream& out, const board::BootRecord& boot) {
  if (!boot.tables) return;
  const board::TableBytes& tables = *boot.tables;
  out << "  Platform-table service's working copies:\n";
  if (auto main = tables.find("$CPM"); main != tables.end()) {
    std::string bytes;
    for (size_t i = kMainFirstPatched; i <= kMainLastPatched && i < main->second.size(); ++i) {
      bytes += fmt::format("{}{:02x}", i == kMainFirstPatched ? "" : " ", main->second[i]);
    }
    out << fmt::format("    $CPM bytes {}-{}: {}\n", kMainFirstPatched, kMainLastPatched, bytes);
  }
  if (auto a80 = tables.find("$A80"); a80 != tables.end() && a80->second.size() > kA80Patched) {
    out << fmt::format("    $A80 byte {}: {:#04x}\n", kA80Patched, a80->second[kA80Patched]);
  }
  if (auto a12 = tables.find("$A12"); a12 != tables.end()) {
    out << fmt::format("    $A12 key 0x12: {}, key 0x0c: {}\n", KeyedValue(a12->second, 0x12),
                       KeyedValue(a12->second, 0x0C));
  }
  bool rewritten = false;
  for (const char* key : {"$A17/1", "$A17/2"}) {
    auto working = tables.find(key);
    if (working != tables.end() && boot.tables_published &&
        working->second != boot.tables_published->at(key)) {
      rewritten = true;
    }
  }
  out << fmt::format("    $A17: {}\n", rewritten ? "rewritten" : "not rewritten");
}

}  // namespace boardsim
