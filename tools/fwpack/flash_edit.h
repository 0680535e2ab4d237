// Taking a file out of a flash image's compressed inner volumes, or
// exchanging one, as insert adds them: decompressed, edited, recompressed,
// every volume keeping its size.
#pragma once

#include <string>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/file_selector.h"
#include "tools/fwpack/volume_edit.h"

namespace fwpack {

// Both throw FormatError when no file or more than one matches, or when
// what is left does not read.
void RemoveFromFlash(Bytes& flash, const FileSelector& which);
// The new file must be built for the processor of the core that
// dispatches it, as for insert.
Placement ReplaceInFlash(Bytes& flash, const FileSelector& which, const Bytes& ffs);

}  // namespace fwpack
