// GUIDs in the byte order firmware stores them, read from and written as
// the registry form "8C8CE578-8A3D-4F1C-9935-896185C32DD3".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwpack {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  // nullopt for anything but the 36-character registry form.
  static std::optional<Guid> Parse(std::string_view text);
  std::string ToString() const;
  bool operator==(const Guid&) const = default;
};

}  // namespace fwpack
