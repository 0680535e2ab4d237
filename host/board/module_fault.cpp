/*
 * Builds the message of a ModuleFault and keeps the parts it was made from, so that a handler need
 * not parse what().
 */
#include "host/board/module_fault.h"

#include <fmt/format.h>

namespace board {
namespace {

std::string Describe(const std::string& image, std::optional<uint64_t> code_address,
                     const std::optional<std::string>& symbol, const std::string& cause) {
  std::string where = code_address ? fmt::format(" at {:#x}", *code_address) : "";
  if (symbol) where += fmt::format(" ({})", *symbol);
  return fmt::format("{} faulted{}: {}", image, where, cause);
}

}  // namespace

// The base class is initialised first, so Describe reads image and symbol before the moves below
// empty them.
ModuleFault::ModuleFault(std::string image, std::optional<uint64_t> code_address,
                         std::optional<std::string> symbol, const std::string& cause)
    : std::runtime_error(Describe(image, code_address, symbol, cause)),
      image_(std::move(image)),
      code_address_(code_address),
      symbol_(std::move(symbol)),
      cause_(cause) {}

}  // namespace board
