#include "tools/boardsim/report/decoded_access.h"

#include <fmt/format.h>

#include "tools/boardsim/report/change_line.h"
#include "tools/boardsim/report/register_names.h"
#include "tools/boardsim/report/sio_selection.h"

namespace boardsim {
namespace {

using board::trace::Kind;

std::string Arrow(Kind kind) {
  bool write = kind == Kind::kIoOut || kind == Kind::kMmioWrite || kind == Kind::kPciWrite;
  return write ? "<-" : "->";
}

RegisterName NameOf(const Access& access) {
  switch (access.kind) {
    case Kind::kIoIn:
    case Kind::kIoOut:
      return PortRegisterName(static_cast<uint16_t>(access.where));
    case Kind::kPciRead:
    case Kind::kPciWrite:
      return RootBridgeRegisterName(access.where);
    default:
      return MemoryRegisterName(access.where);
  }
}

std::string RegisterAccess(const Access& access) {
  RegisterName name = NameOf(access);
  std::string text =
      fmt::format("{} {} {}", name.text, Arrow(access.kind), Hex(access.value, access.width));
  std::string bits = name.bits != nullptr ? name.bits(access.value) : "";
  return bits.empty() ? text : fmt::format("{} ({})", text, bits);
}

}  // namespace

std::string DecodedAccess(const AccessSequence& sequence, size_t index) {
  const Access& access = sequence.At(index);
  if (!SioSelection::Reaches(access)) return RegisterAccess(access);
  SioSelection selection;
  size_t seen = 0;
  for (const AccessSequence::Run& run : sequence.runs()) {
    for (size_t i = 0; i < run.repeats && seen < index; ++i, ++seen) selection.Follow(run.access);
    if (seen == index) break;
  }
  std::string name = selection.Name(access);
  // The chip's ports take bytes: a wider index write is shown with its value,
  // which reaches the data port too.
  if (selection.OnlySelects(access) && access.width == 8) return name;
  return fmt::format("{} {} {}", name, Arrow(access.kind), Hex(access.value, access.width));
}

}  // namespace boardsim
