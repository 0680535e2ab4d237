// Stamps the events that running image code makes with the instruction that
// made them and where it lies, so that a trace reader sees which function of
// which image touched the hardware or called a service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/cpu/access_sites.h"
#include "host/cpu/engine.h"
#include "host/trace/trace.h"

namespace board {

class ImageSpace;

// A symbol of an unstripped image as the function's source name:
// "_ZN12_GLOBAL__N_115RestartWatchdogEPPK16EFI_PEI_SERVICESj+0x6c" is
// "RestartWatchdog".
std::string FunctionName(std::string_view symbol);

// The text kept once for the whole process, so that events of every boot
// point at the same text instead of copying it.
std::string_view Interned(std::string text);

class CodeSites {
 public:
  CodeSites(cpu::Engine& engine, const ImageSpace& space)
      : engine_(engine), space_(space), sites_(engine.access_sites()) {}

  // Events made while no image code runs are left as they are.
  void Stamp(trace::Event& event);
  // "Image+0xOFFSET Function", once per address; empty outside the images.
  std::string_view Where(uint64_t pc);

 private:
  void StampFinding(trace::Event& event);
  std::optional<uint64_t> Instruction(const trace::Event& event);

  cpu::Engine& engine_;
  const ImageSpace& space_;
  cpu::AccessSites& sites_;
  std::string_view Place(uint64_t pc);

  std::unordered_map<uint64_t, std::string_view> where_;
  // The place named last: a loop's accesses come from one instruction.
  std::optional<std::pair<uint64_t, std::string_view>> recent_;
};

}  // namespace board
