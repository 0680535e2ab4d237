// Breakpoints on hardware accesses and service calls: the conditions the
// user writes after --break-on, and a matcher that follows the run's events
// (the Super I/O chip's configuration protocol among them) and says when one
// matches and what it saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/trace/trace.h"

namespace board::debug {

struct BreakOn {
  enum class Target { kIo, kMmio, kPci, kSio, kCall };
  enum class Direction { kAny, kRead, kWrite };
  Target target = Target::kIo;
  Direction direction = Direction::kAny;
  uint64_t address = 0;                       // port, memory address, register
  uint8_t bus = 0, device = 0, function = 0;  // PCI; device alone for the Super I/O chip
  std::optional<uint64_t> value;
  std::string service;
  std::string text;  // as written, for messages
};

// io:PORT[=VALUE], mmio:ADDRESS[=VALUE], pci:BUS:DEV.FN:REG[=VALUE],
// sio:DEV:REG[=VALUE] (writes unless ",read"), call:SERVICE (a service the
// board serves); any but call may end in ",read" or ",write". BUS:DEV.FN is
// hex, as PCI functions are written (00:18.3); other numbers are decimal or
// 0x hex. Throws std::invalid_argument saying what is wrong.
BreakOn ParseBreakOn(std::string_view text);

class BreakOnMatcher {
 public:
  explicit BreakOnMatcher(std::vector<BreakOn> conditions) : conditions_(std::move(conditions)) {}
  bool empty() const { return conditions_.empty(); }
  // Follows one event of the run; when it matches a condition, what gdb is
  // to show: the condition and the access, by the instruction that made it.
  std::optional<std::string> Match(const trace::Event& event);

 private:
  bool Matches(const BreakOn& condition, const trace::Event& event) const;
  bool MatchesSio(const BreakOn& condition, const trace::Event& event) const;
  void FollowSio(const trace::Event& event);

  std::vector<BreakOn> conditions_;
  // The chip's configuration state as its ports have driven it so far.
  bool sio_config_mode_ = false;
  size_t sio_key_matched_ = 0;
  uint8_t sio_index_ = 0;
  uint8_t sio_device_ = 0;
};

}  // namespace board::debug
