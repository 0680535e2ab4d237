/*
 * Copies the PM1 registers and the PCI configuration bytes out of the device models, then renders
 * the copy as JSON with the bytes in hex.
 */
#include "host/board/hardware_at_end.h"

#include <fmt/format.h>

#include <span>

#include "host/core/variable_store.h"

namespace board {
namespace {

// The configuration space as conventional PCI has it; the board's functions
// hold nothing beyond it.
constexpr uint16_t kConventionalSize = 256;

// Climbs from bridge to bridge until the root segment: function 00.0 behind bridge 02.1 becomes
// "00:02.1/00.0". A segment without a bridge ends the climb early, leaving a place without the
// "00:" prefix.
std::string PlaceOf(const devices::PciConfigSpace& pci, devices::PciSlot slot) {
  std::string here = fmt::format("{:02x}.{:x}", slot.device, slot.function);
  if (slot.segment == devices::PciConfigSpace::kRootSegment) return "00:" + here;
  std::optional<devices::PciSlot> bridge = pci.BridgeTo(slot.segment);
  return bridge ? PlaceOf(pci, *bridge) + "/" + here : here;
}

}  // namespace

HardwareAtEnd TakeHardwareAtEnd(const devices::PciConfigSpace& pci, const devices::Pm1Block& pm1) {
  HardwareAtEnd hardware{.pm1_status = pm1.status(), .pm1_control = pm1.control()};
  for (devices::PciSlot slot : pci.Slots()) {
    // The space must hold at least 256 bytes, since first() on a shorter span is undefined.
    std::span<const uint8_t> space = pci.SpaceOf(slot).first(kConventionalSize);
    hardware.pci.emplace_back(PlaceOf(pci, slot), std::vector<uint8_t>(space.begin(), space.end()));
  }
  return hardware;
}

nlohmann::ordered_json HardwareJson(const HardwareAtEnd& hardware) {
  nlohmann::ordered_json pci = nlohmann::ordered_json::object();
  for (const auto& [place, bytes] : hardware.pci) pci[place] = core::ToHex(bytes);
  return {{"pm1", {{"status", hardware.pm1_status}, {"control", hardware.pm1_control}}},
          {"pci", std::move(pci)}};
}

}  // namespace board
