// The firmware file of one of our modules: its dependency expression, its
// PE32 image and its name in a user-interface section.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/guid.h"

namespace fwpack {

// kSmm: a driver that the SMM core dispatches into SMRAM.
enum class ModuleKind { kPeim, kDriver, kSmm };

struct ModuleFileEntry {
  std::string module;  // the image's name without .efi, also the UI name
  Guid name;           // the file's fixed name
  ModuleKind kind = ModuleKind::kDriver;
  std::vector<Guid> depex;  // interfaces that must be installed first
};

// Throws FormatError when the image is not a PE image fwpack can place.
Bytes BuildModuleFile(const ModuleFileEntry& entry, std::span<const uint8_t> image);

// How far a module's image must be aligned in flash: a PEIM executes in
// place, so its sections keep the alignment they were linked for only when
// the image starts on that boundary; a driver is copied out when loaded.
size_t ImageAlignmentInFlash(ModuleKind kind, std::span<const uint8_t> image);

}  // namespace fwpack
