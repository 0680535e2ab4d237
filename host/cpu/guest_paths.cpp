#include "host/cpu/guest_paths.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace board::cpu {
namespace detail {
uint8_t* guest_path_counters = nullptr;
uint64_t guest_path_mask = 0;
}  // namespace detail

void SetGuestPathCounters(std::span<uint8_t> counters) {
  if (!counters.empty() && !std::has_single_bit(counters.size())) {
    throw std::invalid_argument("guest path counters: not a power of two of them");
  }
  detail::guest_path_counters = counters.empty() ? nullptr : counters.data();
  detail::guest_path_mask = counters.empty() ? 0 : counters.size() - 1;
}

void ClearGuestPathCounters() {
  if (detail::guest_path_counters == nullptr) return;
  std::memset(detail::guest_path_counters, 0, detail::guest_path_mask + 1);
}

}  // namespace board::cpu
