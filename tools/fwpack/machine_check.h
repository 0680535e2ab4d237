// A module can only run where its processor matches the core that
// dispatches it: a PEIM the PEI core's, a driver the DXE core's.
#pragma once

#include <span>
#include <vector>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/inner_volumes.h"

namespace fwpack {

// Throws FormatError naming both machines when a stand-alone file's image
// is built for another processor than the core that would dispatch it, or
// when that core is not there to tell.
void CheckMachinesMatchCores(const std::vector<InnerVolumeView>& volumes,
                             std::span<const Bytes> files);

}  // namespace fwpack
