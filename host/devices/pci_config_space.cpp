#include "host/devices/pci_config_space.h"

namespace board::devices {
namespace {

constexpr uint16_t kHeaderType = 0x0E;
constexpr uint16_t kSecondaryBus = 0x19;
constexpr uint16_t kSubordinateBus = 0x1A;
constexpr uint32_t kBridgeClass = 0x060400;
constexpr uint8_t kBridgeHeader = 0x01;
// Bridges nest at most this deep; deeper chains are not decoded.
constexpr int kDeepestChain = 8;

}  // namespace

uint8_t PciConfigSpace::ByteOf(const Space& space, uint16_t offset) {
  if (offset < kConventionalSize) return space.conventional[offset];
  auto found = space.extended.find(offset);
  return found != space.extended.end() ? found->second : 0;
}

void PciConfigSpace::SetByte(Space& space, uint16_t offset, uint8_t value) {
  if (offset < kConventionalSize) {
    space.conventional[offset] = value;
  } else {
    space.extended[offset] = value;
  }
}

void PciConfigSpace::AddFunction(PciSlot slot, uint16_t vendor, uint16_t device,
                                 uint32_t class_code) {
  auto& space = functions_[slot].conventional;
  space.fill(0);
  functions_[slot].extended.clear();
  space[0x00] = static_cast<uint8_t>(vendor);
  space[0x01] = static_cast<uint8_t>(vendor >> 8);
  space[0x02] = static_cast<uint8_t>(device);
  space[0x03] = static_cast<uint8_t>(device >> 8);
  space[0x09] = static_cast<uint8_t>(class_code);        // programming interface
  space[0x0A] = static_cast<uint8_t>(class_code >> 8);   // sub-class
  space[0x0B] = static_cast<uint8_t>(class_code >> 16);  // base class
}

int PciConfigSpace::AddBridge(PciSlot slot) {
  AddFunction(slot, 0x1022, 0x1453, kBridgeClass);
  functions_[slot].conventional[kHeaderType] = kBridgeHeader;
  int segment = next_segment_++;
  bridges_[slot] = segment;
  return segment;
}

// A cycle for `bus` goes down through the first bridge on this segment whose
// secondary..subordinate range covers it.
std::optional<int> PciConfigSpace::SegmentOf(uint8_t bus, int segment, int depth) const {
  if (depth > kDeepestChain) return std::nullopt;
  for (const auto& [slot, behind] : bridges_) {
    if (slot.segment != segment) continue;
    const auto& space = functions_.at(slot).conventional;
    uint8_t secondary = space[kSecondaryBus];
    uint8_t subordinate = space[kSubordinateBus];
    if (secondary == 0 || bus < secondary || bus > subordinate) continue;
    if (bus == secondary) return behind;
    return SegmentOf(bus, behind, depth + 1);
  }
  return std::nullopt;
}

std::optional<PciSlot> PciConfigSpace::Route(PciAddress address) const {
  // Keyed by bus address, not slot, so the mark stays with the address when bridges are
  // renumbered.
  if (!dead_.empty() && dead_.contains(address)) return std::nullopt;
  std::optional<int> segment =
      address.bus == 0 ? std::optional<int>(kRootSegment) : SegmentOf(address.bus, kRootSegment, 0);
  if (!segment) return std::nullopt;
  PciSlot slot{*segment, address.device, address.function};
  if (!functions_.contains(slot)) return std::nullopt;
  return slot;
}

uint8_t PciConfigSpace::ReadByte(PciAddress address, uint16_t offset) const {
  std::optional<PciSlot> slot = Route(address);
  return slot ? Peek(*slot, offset) : 0xFF;
}

void PciConfigSpace::WriteByte(PciAddress address, uint16_t offset, uint8_t value) {
  std::optional<PciSlot> slot = Route(address);
  if (!slot || offset >= kSpaceSize) return;
  SetByte(functions_[*slot], offset, value);
}

uint64_t PciConfigSpace::Read(PciAddress address, uint16_t offset, int bytes) const {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Bytes past the end of the space read as 0xFF: four bytes at 0xFFE give two stored bytes
    // below 0xFFFF in the upper half.
    value |= uint64_t{ReadByte(address, static_cast<uint16_t>(offset + i))} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(PciAddress address, uint16_t offset, int bytes, uint64_t value) {
  // Route once: a write to a bridge's bus numbers must not re-route its own
  // remaining bytes.
  std::optional<PciSlot> slot = Route(address);
  if (!slot) return;
  Space& space = functions_[*slot];
  for (int i = 0; i < bytes && offset + i < static_cast<int>(kSpaceSize); ++i) {
    SetByte(space, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t PciConfigSpace::Peek(PciSlot slot, uint16_t offset) const {
  auto found = functions_.find(slot);
  if (found == functions_.end() || offset >= kSpaceSize) return 0xFF;
  return ByteOf(found->second, offset);
}

std::span<const uint8_t> PciConfigSpace::SpaceOf(PciSlot slot) const {
  auto found = functions_.find(slot);
  if (found == functions_.end()) return {};
  return found->second.conventional;
}

std::vector<PciSlot> PciConfigSpace::Slots() const {
  std::vector<PciSlot> slots;
  for (const auto& [slot, space] : functions_) slots.push_back(slot);
  return slots;
}

std::optional<PciSlot> PciConfigSpace::BridgeTo(int segment) const {
  for (const auto& [slot, behind] : bridges_) {
    if (behind == segment) return slot;
  }
  return std::nullopt;
}

}  // namespace board::devices
