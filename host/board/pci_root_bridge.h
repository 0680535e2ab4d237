// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL for the board's one root bridge: Pci.Read
// and Pci.Write reach the board's configuration space (the same one the ECAM
// window shows), and every configuration cycle is traced.
#pragma once

#include <span>
#include <string_view>

#include "host/board/dxe_world.h"
#include "host/devices/pci_config_space.h"
#include "host/trace/recorder.h"

namespace board {

namespace guids {
inline const core::Guid kPciRootBridgeIoProtocol =
    core::Guid::Parse("2F707EBB-4A1A-11D4-9A38-0090273FC14D");
inline const core::Guid kPciIoProtocol = core::Guid::Parse("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");
}  // namespace guids

// Installs the protocol on a new handle; returns the interface's address.
uint64_t InstallPciRootBridge(DxeWorld& world, devices::PciConfigSpace& pci,
                              trace::Recorder& recorder);

// The members of the root-bridge I/O protocol that are functions, in their
// published order.
std::span<const std::string_view> RootBridgeMemberNames();

}  // namespace board
