// The PE loader on any bytes: a malformed image ends in ImageError, the
// loader's one-line refusal; one it accepts is checked, named and loaded
// as the board does.
#include <cstdint>
#include <vector>

#include "host/image/dwarf_lines.h"
#include "host/image/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace board::image;
  try {
    PeImage image = PeImage::Parse(std::vector<uint8_t>(data, data + size));
    for (const char* module : {"WatchdogPei", "WatchdogDxe", "SleepHandlerSmm"}) {
      FirmwareRuleViolations(image, module);
    }
    image.SymbolAt(image.entry_rva());
    image.FindSymbol("_ModuleEntryPoint");
    TwinMismatch(image, image);
    ReadLineTable(image);
    std::vector<uint8_t> loaded = image.Load(0x10000000);
    if (loaded.size() != image.size_of_image()) __builtin_trap();
  } catch (const ImageError&) {
  }
  return 0;
}
