// A module's code did something the board cannot continue from: an access
// to memory it may not touch, or an instruction the board cannot serve.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/board/fault_site.h"

namespace board {

class ModuleFault : public std::runtime_error {
 public:
  ModuleFault(std::string image, std::optional<uint64_t> code_address,
              std::optional<std::string> symbol, const std::string& cause);

  const std::string& image() const { return image_; }
  std::optional<uint64_t> code_address() const { return code_address_; }
  const std::optional<std::string>& symbol() const { return symbol_; }
  const std::string& cause() const { return cause_; }
  // The instruction, registers and missing twin, where the fault lies in code.
  const FaultSite& site() const { return site_; }
  void set_site(FaultSite site) { site_ = std::move(site); }

 private:
  std::string image_;
  std::optional<uint64_t> code_address_;
  std::optional<std::string> symbol_;
  std::string cause_;
  FaultSite site_;
};

}  // namespace board
