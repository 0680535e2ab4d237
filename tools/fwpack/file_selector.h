// How a command names a file of a flash image: by its GUID or by the name
// its user-interface section gives it.
#pragma once

#include <optional>
#include <string>

#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/guid.h"

namespace fwpack {

// The name a file's user-interface section gives it; empty without one or
// for a file that holds no sections.
std::string UiNameOf(const FirmwareFileView& file);

// Raw and pad files hold bytes, not sections.
bool HoldsSections(uint8_t file_type);

class FileSelector {
 public:
  explicit FileSelector(std::string text) : text_(std::move(text)), guid_(Guid::Parse(text_)) {}
  bool Matches(const FirmwareFileView& file) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::optional<Guid> guid_;
};

}  // namespace fwpack
