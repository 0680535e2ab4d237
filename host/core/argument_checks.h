// What a strict firmware core checks of every call a module makes: that the
// interface or PEI-services pointer it passes is the one it was handed, and
// that every pointer leads to guest memory of the size the interface
// defines (writable where the service writes). A wrong argument is an
// `argument` event in the trace, and the service fails the call with
// EFI_INVALID_PARAMETER as a strict core would, rather than mending it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/cpu/processor.h"
#include "host/cpu/service_stubs.h"
#include "host/trace/recorder.h"

namespace board::core {

// Which guest memory a module may hand a service, as the world knows it.
class GuestMemoryRules {
 public:
  virtual ~GuestMemoryRules() = default;
  // Whether a service may write size bytes there on the caller's behalf:
  // the caller's stack, pool, its own writable data; never code, read-only
  // data, an image that executes in place, or the core's own records.
  virtual bool Writable(uint64_t address, uint64_t size) const = 0;
};

class ArgumentChecks {
 public:
  // Stub pages hold no argument: an address in one is refused.
  ArgumentChecks(const cpu::Processor& processor, const cpu::ServiceStubs& stubs,
                 trace::Recorder& recorder);

  void SetMemoryRules(const GuestMemoryRules* rules) { rules_ = rules; }

  // Each check returns whether the argument is sound and reports it when
  // not. `what` names the argument as the interface does ("DataSize").
  bool Same(const cpu::ServiceCall& call, int index, uint64_t expected, std::string_view what);
  // A pointer to size bytes that the service reads.
  bool Input(const cpu::ServiceCall& call, int index, uint64_t size, std::string_view what);
  // A pointer to size bytes that the service writes; null when optional.
  bool Output(const cpu::ServiceCall& call, int index, uint64_t size, std::string_view what,
              bool optional = false);
  // A null-terminated UTF-16 string.
  bool Name(const cpu::ServiceCall& call, int index, std::string_view what);
  // A device path: nodes of at least 4 bytes up to an end node, all readable.
  // Returns its size, end node included.
  std::optional<uint64_t> DevicePath(const cpu::ServiceCall& call, int index,
                                     std::string_view what);

  // Reports a wrong argument that only the service itself can tell.
  void Report(const cpu::ServiceCall& call, std::string_view what, uint64_t value,
              std::string_view problem);

  bool Readable(uint64_t address, uint64_t size) const;
  bool Writable(uint64_t address, uint64_t size) const;

 private:
  const cpu::Processor& processor_;
  const cpu::ServiceStubs& stubs_;
  trace::Recorder& recorder_;
  const GuestMemoryRules* rules_ = nullptr;
};

}  // namespace board::core
