// Stand-alone firmware files as `fwpack check` reads them: any bytes in a
// file. A file that is not one a dispatcher can use ends in FormatError,
// fwpack's one line; one it takes is described.
#include <cstdint>
#include <span>
#include <sstream>

#include "fuzz/scratch_folder.h"
#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/commands.h"
#include "tools/fwpack/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = boardsim::fuzz::WriteScratchFile("file.ffs", std::span(data, size));
  std::ostringstream out;
  try {
    fwpack::CheckCommand({path}, out);
    if (out.str().empty()) __builtin_trap();
  } catch (const fwpack::FormatError&) {
  }
  return 0;
}
