// A world's set-up in an engine, kept so that later worlds built the same
// way start from it (EngineRewind::TakeSnapshot, EngineRewind::Rewind).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/cpu/engine_rewind.h"
#include "host/cpu/service_stubs.h"

namespace board::cpu {

struct EngineRewind::Snapshot {
  // A RAM range as it was: the pages that held anything but zeros.
  struct Ram {
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t protection = 0;
    bool in_use = false;
    std::vector<uint64_t> pages;  // by number, in order
    std::vector<uint8_t> bytes;   // those pages, one after the other
  };

  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot();

  std::vector<Ram> ram;
  std::map<uint64_t, ServiceStubs::Service> services;
  uint64_t services_cleared = 0;  // the stubs' count when they were taken
  std::vector<ServiceStubs::StubPage> stub_pages;
  std::vector<MmioHandler*> mmio_handlers;  // by the ranges' order
  std::vector<Processor::CodeRange> code;
  uc_context* registers = nullptr;
  uint64_t number = 0;  // one of its own among the process's snapshots
};

// What rewinding one RAM range takes: the snapshot's record of it (none: the
// range goes back to zeros) and which of its saved pages the run changed.
struct EngineRewind::RangeRewind {
  const Snapshot::Ram* saved = nullptr;
  std::vector<uint64_t> changed;  // page numbers, in order
  // The pages written since, in order, where known: no other page can differ.
  std::optional<std::vector<uint64_t>> written;
};

}  // namespace board::cpu
