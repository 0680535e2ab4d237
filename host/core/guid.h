// GUIDs as the host side handles them: the 16 bytes of the UEFI layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace board::core {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  // From the registry form "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9".
  static Guid Parse(std::string_view text);
  std::string ToString() const;
  auto operator<=>(const Guid&) const = default;
};

namespace guids {
inline const Guid kSetupVariable = Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline const Guid kDxeSignalProtocol = Guid::Parse("F2A128FF-257B-456E-9DE8-63E7C7DCDFAC");
}  // namespace guids

}  // namespace board::core
