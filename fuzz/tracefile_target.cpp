// Tracefiles as `boardsim coverage` reads them: any text. What is not a
// tracefile ends in TracefileError, the command's one line; a tracefile that
// reads is written again and must read back to the same coverage.
#include <cstdint>
#include <sstream>
#include <string>

#include "host/coverage/tracefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace board::coverage;
  Coverage coverage;
  try {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    coverage = ReadTracefile(in, "fuzz.info");
  } catch (const TracefileError&) {
    return 0;
  }
  MergeCoverage(coverage, coverage);
  std::ostringstream written;
  WriteTracefile(written, coverage);
  std::istringstream again(written.str());
  if (ReadTracefile(again, "written.info") != coverage) __builtin_trap();
  return 0;
}
