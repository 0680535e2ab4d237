// Variables files as `--variables` reads them: any text. Bad input ends in
// StoreFileError naming the JSON path; a store that reads is written back
// and must read again to the same store.
#include <cstdint>
#include <string_view>

#include "host/core/variable_store_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace board::core;
  std::string written;
  try {
    VariableStore store =
        StoreFromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    written = StoreToJson(store);
  } catch (const StoreFileError&) {
    return 0;
  }
  if (StoreToJson(StoreFromJson(written)) != written) __builtin_trap();
  return 0;
}
