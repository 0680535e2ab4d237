#include "tools/boardsim/report/timeline_names.h"

#include <fmt/format.h>

#include <memory>

#include "tools/boardsim/report/change_line.h"
#include "tools/boardsim/report/register_names.h"
#include "tools/boardsim/report/sio_selection.h"

namespace boardsim {
namespace {

using board::trace::Kind;

bool IsWrite(Kind kind) {
  return kind == Kind::kIoOut || kind == Kind::kMmioWrite || kind == Kind::kPciWrite;
}

// "= VALUE" for a write, "read VALUE" for a read, as wide as the access.
std::string Moved(const board::trace::Event& access) {
  return fmt::format("{} {}", IsWrite(access.kind) ? "=" : "read",
                     Hex(access.value.value_or(0), access.width));
}

std::string RegisterSlice(const board::trace::Event& access) {
  RegisterName name = AccessRegisterName(access);
  std::string text = fmt::format("{} {}", name.text, Moved(access));
  std::string bits = name.bits != nullptr ? name.bits(access.value.value_or(0)) : "";
  return bits.empty() ? text : fmt::format("{} ({})", text, bits);
}

}  // namespace

board::AccessNamer ReportAccessNamer() {
  auto sio = std::make_shared<SioSelection>();
  return [sio](const board::trace::Event& event) {
    Access access = Access::Of(event);
    if (!SioSelection::Reaches(access)) return RegisterSlice(event);
    std::string name = sio->Name(access);
    std::string text =
        sio->OnlySelects(access) ? name + " selected" : fmt::format("{} {}", name, Moved(event));
    sio->Follow(access);
    return text;
  };
}

}  // namespace boardsim
