#include "host/board/pci_root_bridge.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace board {
namespace {

// Members of the interface in their published order; Pci.Read and Pci.Write
// are the two halves of the Pci access record.
constexpr std::array<std::string_view, 18> kMembers = {
    "ParentHandle",   "PollMem",    "PollIo",    "Mem.Read",      "Mem.Write",     "Io.Read",
    "Io.Write",       "Pci.Read",   "Pci.Write", "CopyMem",       "Map",           "Unmap",
    "AllocateBuffer", "FreeBuffer", "Flush",     "GetAttributes", "SetAttributes", "Configuration"};
// A member's place in kMembers gives its offset, so the order is part of the layout. Eighteen
// slots of 8 bytes put the segment number at 144, and the interface takes 152 bytes.
constexpr uint64_t kSegmentNumberOffset = 18 * 8;
constexpr uint64_t kInterfaceSize = kSegmentNumberOffset + 8;
constexpr uint64_t kLastPlainWidth = 3;  // EfiPciWidthUint64; FIFO and fill widths follow

devices::PciAddress Function(uint64_t address) {
  // The address holds bus, device, function and register from the high byte to the low one:
  // 0x001F0340 is bus 0, device 0x1F, function 3, register 0x40.
  return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8)};
}

// The extended register, when given, replaces the 8-bit one.
uint16_t Register(uint64_t address) {
  // The upper 32 bits hold the extended register: 0x00000100001F0300 selects register 0x100. When
  // they are zero, the low byte counts.
  uint64_t extended = address >> 32;
  return static_cast<uint16_t>(extended != 0 ? extended : address & 0xFF);
}

class RootBridge {
 public:
  RootBridge(DxeWorld& world, devices::PciConfigSpace& pci, trace::Recorder& recorder)
      : engine_(world.engine()), pci_(pci), recorder_(recorder), checks_(world.core().checks()) {}

  void set_interface(uint64_t interface) { interface_ = interface; }

  // Pci.Read/Pci.Write(This, Width, Address, Count, Buffer)
  uint64_t Access(cpu::ServiceCall& call, bool write) {
    uint64_t width = call.Arg(1), address = call.Arg(2), count = call.Arg(3);
    uint64_t buffer = call.Arg(4);
    if (!checks_.Same(call, 0, interface_, "This")) return Invalid();
    if (width > kLastPlainWidth) {
      checks_.Report(call, "Width", width, "not a plain width");
      return Invalid();
    }
    int bytes = 1 << width;
    bool sound = write ? checks_.Input(call, 4, count * bytes, "Buffer")
                       : checks_.Output(call, 4, count * bytes, "Buffer");
    if (count == 0 || !sound) return Invalid();
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t element = address + i * bytes;
      uint64_t at = buffer + i * bytes;
      uint64_t value = write ? FromBuffer(at, bytes) : Read(element, bytes);
      Record(write, bytes, element, value, write ? Old(element, bytes) : std::nullopt);
      if (write) {
        pci_.Write(Function(element), Register(element), bytes, value);
      } else {
        ToBuffer(at, bytes, value);
      }
    }
    return 0;
  }

 private:
  uint64_t FromBuffer(uint64_t at, int bytes) const {
    uint64_t value = 0;
    // The lowest address holds the lowest byte: 34 12 in the buffer becomes 0x1234. ToBuffer is
    // the inverse.
    for (int b = 0; b < bytes; ++b) value |= uint64_t{engine_.ReadU8(at + b)} << (8 * b);
    return value;
  }

  void ToBuffer(uint64_t at, int bytes, uint64_t value) {
    for (int b = 0; b < bytes; ++b) engine_.WriteU8(at + b, static_cast<uint8_t>(value >> (8 * b)));
  }

  uint64_t Read(uint64_t element, int bytes) const {
    return pci_.Read(Function(element), Register(element), bytes);
  }

  // What a write replaces, where the cycle reaches a function at all.
  std::optional<uint64_t> Old(uint64_t element, int bytes) const {
    // Without this test the trace would show an old value for a function that is not there.
    if (!pci_.Route(Function(element))) return std::nullopt;
    return Read(element, bytes);
  }

  void Record(bool write, int bytes, uint64_t address, uint64_t value,
              std::optional<uint64_t> old) {
    // The trace counts width in bits, so an access of 4 bytes is recorded as 32.
    trace::Event event{.kind = write ? trace::Kind::kPciWrite : trace::Kind::kPciRead,
                       .width = bytes * 8};
    event.address = address;
    event.value = value;
    event.old = old;
    recorder_.Record(std::move(event));
  }

  uint64_t Invalid() const {
    return core::Status(engine_.arch(), core::StatusCode::kInvalidParameter);
  }

  cpu::Engine& engine_;
  devices::PciConfigSpace& pci_;
  trace::Recorder& recorder_;
  core::ArgumentChecks& checks_;
  uint64_t interface_ = 0;
};

}  // namespace

std::span<const std::string_view> RootBridgeMemberNames() {
  // The first member is the parent handle, no function.
  return std::span(kMembers).subspan(1);
}

uint64_t InstallPciRootBridge(DxeWorld& world, devices::PciConfigSpace& pci,
                              trace::Recorder& recorder) {
  cpu::Engine& engine = world.engine();
  auto bridge = std::make_shared<RootBridge>(world, pci, recorder);
  uint64_t unsupported = core::Status(engine.arch(), core::StatusCode::kUnsupported);
  uint64_t interface = world.core().AllocateCoreData(kInterfaceSize);
  bridge->set_interface(interface);
  // The first member is the parent handle, not a function.
  for (size_t i = 1; i < kMembers.size(); ++i) {
    cpu::ServiceFunction function = [unsupported](cpu::ServiceCall&) { return unsupported; };
    if (kMembers[i] == "Pci.Read" || kMembers[i] == "Pci.Write") {
      bool write = kMembers[i] == "Pci.Write";
      function = [bridge, write](cpu::ServiceCall& call) { return bridge->Access(call, write); };
    }
    engine.WritePointer(interface + 8 * i, engine.AddService(std::string(kMembers[i]), function));
  }
  engine.WriteU32(interface + kSegmentNumberOffset, 0);
  world.core().InstallProtocol(0, guids::kPciRootBridgeIoProtocol, interface);
  return interface;
}

}  // namespace board
