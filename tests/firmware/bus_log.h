// Reading what QEMU logs of the bus during a capture (OvmfMachine::
// CaptureBusAfter): port accesses that no device claims, with their width and
// value, and memory accesses that nothing decodes, with their width but no
// value (QEMU logs none for them). Writes to a debug port split the log into
// the stretches a test command marks, one per SMI.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace firmware::testing {

struct BusAccess {
  enum class Kind { kIoIn, kIoOut, kMmioRead, kMmioWrite };
  Kind kind;
  uint64_t address;               // port or physical address
  int width;                      // bits
  std::optional<uint64_t> value;  // none for memory, which QEMU does not show

  bool operator==(const BusAccess&) const = default;
};
void PrintTo(const BusAccess& access, std::ostream* out);

// The accesses to the board's Super I/O ports (0x2E, 0x2F), its ACPI I/O
// block (PM1 and GPE0, 0x800 to 0x82F) and its ACPI MMIO block (0xFED80000,
// 4 KiB) between one debug-port write and the next: element i holds what
// came before the i-th write. What follows the last write is left out.
std::vector<std::vector<BusAccess>> BusAccessesPerMark(std::string_view log);

}  // namespace firmware::testing
