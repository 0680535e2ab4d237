// The GUIDs this board knows by name: the ones its firmware and its models
// publish, look for and store variables under.
#pragma once

#include <string>

#include "host/core/guid.h"

namespace board::core {

// "SetupVariable", "PciRootBridgeIoProtocol"; any other GUID in registry form.
std::string GuidName(const Guid& guid);

}  // namespace board::core
