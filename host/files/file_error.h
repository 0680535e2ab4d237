// A file that cannot be read or written as asked; the message says why.
#pragma once

#include <stdexcept>

namespace board::files {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace board::files
