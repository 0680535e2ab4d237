// How a run of guest code ends where the board cannot go on.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace board::cpu {

// Emulated code did something the board cannot continue from.
class CpuFault : public std::runtime_error {
 public:
  explicit CpuFault(const std::string& what, std::optional<uint64_t> code_address = std::nullopt)
      : std::runtime_error(what), code_address_(code_address) {}
  // The instruction that faulted, when the processor was running one.
  std::optional<uint64_t> code_address() const { return code_address_; }

 private:
  std::optional<uint64_t> code_address_;
};

// Code that ran past its instruction budget without returning: hung.
class BudgetExhausted : public CpuFault {
 public:
  using CpuFault::CpuFault;
};

// A rewound run reached code whose bytes the rewind took away while the
// emulator kept what it had translated of them (EngineRewind::Rewind): what
// ran may differ from what the world's memory holds, so the run tells
// nothing and must be run again by an engine that never kept them.
class StaleCodeRan : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace board::cpu
