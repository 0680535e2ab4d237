// The variable store as a file holds it between runs: JSON, a list of
// {name, guid, attributes, hex}. What is read is checked field by field, so
// that a store that was not read whole and right is never run on or written
// back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "host/core/variable_store.h"

namespace board::core {

// A fault in the file's text, named by its JSON path: "/variables/0/hex: ...".
class StoreFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws StoreFileError.
VariableStore StoreFromJson(std::string_view text);
// Throws StoreFileError for a name that a module gave as ill-formed UTF-16,
// which the file cannot hold.
std::string StoreToJson(const VariableStore& store);

}  // namespace board::core
