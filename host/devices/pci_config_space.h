// PCI configuration space of the board's functions, one 4 KiB space each,
// reached by bus number the way the hardware routes it: bus 0 is the root
// segment; any other bus is reached only through PCI-to-PCI bridges whose
// secondary and subordinate bus numbers (register 0x18) cover it. A function
// that is absent or unrouted reads as all ones and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace board::devices {

struct PciAddress {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  auto operator<=>(const PciAddress&) const = default;
};

// Where a function physically sits: on the root segment (0) or on the
// segment behind one bridge.
struct PciSlot {
  int segment = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  auto operator<=>(const PciSlot&) const = default;
};

class PciConfigSpace {
 public:
  static constexpr size_t kSpaceSize = 4096;
  static constexpr size_t kConventionalSize = 256;
  static constexpr int kRootSegment = 0;

  // Adds a function with its identity and class; its other bytes start zero.
  void AddFunction(PciSlot slot, uint16_t vendor, uint16_t device, uint32_t class_code);
  // Adds a PCI-to-PCI bridge with its bus numbers at zero; returns the
  // segment behind it.
  int AddBridge(PciSlot slot);

  // The slot a configuration cycle to this bus number reaches, if any.
  std::optional<PciSlot> Route(PciAddress address) const;
  uint8_t ReadByte(PciAddress address, uint16_t offset) const;
  void WriteByte(PciAddress address, uint16_t offset, uint8_t value);
  // Little-endian values of 1 to 8 bytes through ReadByte/WriteByte.
  uint64_t Read(PciAddress address, uint16_t offset, int bytes) const;
  void Write(PciAddress address, uint16_t offset, int bytes, uint64_t value);

  // Direct access to a function's space, whatever the routing.
  uint8_t Peek(PciSlot slot, uint16_t offset) const;
  // A function's conventional space, its first kConventionalSize bytes;
  // empty for one the board lacks.
  std::span<const uint8_t> SpaceOf(PciSlot slot) const;
  bool Present(PciSlot slot) const { return functions_.contains(slot); }
  // Every function, in slot order.
  std::vector<PciSlot> Slots() const;
  // The bridge whose secondary side is the segment; none for the root.
  std::optional<PciSlot> BridgeTo(int segment) const;
  size_t function_count() const { return functions_.size(); }
  // A function that has died: configuration cycles to its address find
  // nothing (all ones, writes lost), as for an absent one.
  void KillFunction(PciAddress address) { dead_.insert(address); }

 private:
  // The conventional bytes in place, the extended ones only once written:
  // a board is made for every boot of a sweep, and a whole 4 KiB space per
  // function, mostly zeros, costs more to make and copy than the boot's
  // reads of it.
  struct Space {
    std::array<uint8_t, kConventionalSize> conventional{};
    std::map<uint16_t, uint8_t> extended;
  };
  static uint8_t ByteOf(const Space& space, uint16_t offset);
  static void SetByte(Space& space, uint16_t offset, uint8_t value);
  std::optional<int> SegmentOf(uint8_t bus, int segment, int depth) const;

  std::map<PciSlot, Space> functions_;
  std::map<PciSlot, int> bridges_;  // bridge slot -> segment behind it
  int next_segment_ = kRootSegment + 1;
  std::set<PciAddress> dead_;
};

}  // namespace board::devices
