#include "tools/fwpack/file_selector.h"

#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {

std::string UiNameOf(const FirmwareFileView& file) {
  if (!HoldsSections(file.type)) return "";
  for (const SectionView& s : ReadSections(file.data)) {
    if (s.type != pi::section::kTypeUserInterface) continue;
    std::string name;
    for (size_t i = 0; i + 1 < s.body.size(); i += 2) {
      const unsigned code = s.body[i] | s.body[i + 1] << 8;
      if (code == 0) break;
      // Names are shown on a terminal: only printable ASCII passes as is.
      name += code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
    }
    return name;
  }
  return "";
}

bool HoldsSections(uint8_t file_type) {
  constexpr uint8_t kTypeRaw = 0x01;
  return file_type != kTypeRaw && file_type != pi::file::kTypePad;
}

bool FileSelector::Matches(const FirmwareFileView& file) const {
  if (file.type == pi::file::kTypePad) return false;
  if (guid_) return file.name == *guid_;
  return !text_.empty() && UiNameOf(file) == text_;
}

}  // namespace fwpack
