#include "tools/boardsim/report/pm1_bits.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace boardsim {
namespace {

using BitNames = std::array<std::string_view, 16>;

constexpr BitNames kStatusBits = {
    "TMR_STS",    "",        "", "", "BM_STS", "GBL_STS",         "",       "", "PWRBTN_STS",
    "SLPBTN_STS", "RTC_STS", "", "", "",       "PCIEXP_WAKE_STS", "WAK_STS"};

// Bits 10-12 are SLP_TYP, shown as one field.
constexpr BitNames kControlBits = {"SCI_EN", "BM_RLD", "GBL_RLS", "", "", "",       "", "",
                                   "",       "",       "",        "", "", "SLP_EN", "", ""};
constexpr int kSleepTypeShift = 10;
constexpr uint64_t kSleepTypeMask = 0x7;

void AddBit(std::string& text, std::string_view name) {
  if (!text.empty()) text += ", ";
  text += name;
}

std::string Bits(uint64_t value, const BitNames& names) {
  std::string text;
  for (int bit = 0; bit < 16; ++bit) {
    uint64_t mask = uint64_t{1} << bit;
    if ((value & mask) == 0) continue;
    AddBit(text, names[bit].empty() ? fmt::format("bit {}", bit) : std::string(names[bit]));
  }
  return text;
}

}  // namespace

std::string Pm1StatusBits(uint64_t value) {
  return Bits(value, kStatusBits);
}

std::string Pm1ControlBits(uint64_t value) {
  uint64_t sleep_type = (value >> kSleepTypeShift) & kSleepTypeMask;
  std::string text = Bits(value & ~(kSleepTypeMask << kSleepTypeShift), kControlBits);
  if (sleep_type != 0) {
    std::string field = fmt::format("SLP_TYP {}", sleep_type);
    // In the order of the bits: SLP_TYP sits below SLP_EN and above the rest.
    size_t at = text.find("SLP_EN");
    if (at == std::string::npos) {
      AddBit(text, field);
    } else {
      text.insert(at, field + ", ");
    }
  }
  return text;
}

}  // namespace boardsim
