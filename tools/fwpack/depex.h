// Dependency expressions: the condition under which a dispatcher may start
// a module, here always "every one of these interfaces is installed".
#pragma once

#include <span>
#include <string>

#include "tools/fwpack/byte_buffer.h"
#include "tools/fwpack/guid.h"

namespace fwpack {

// TRUE for none, else PUSH g1, PUSH g2, AND, ... END.
Bytes AllOfDepex(std::span<const Guid> interfaces);

// The interfaces an all-of expression names, in order; throws FormatError
// for any other expression.
std::vector<Guid> ReadAllOfDepex(std::span<const uint8_t> expression);

// Any dependency expression as its opcodes, each GUID by name where fwpack
// knows it: "PUSH EfiVariableArchProtocol (1E5668E2-...), END". Throws
// FormatError for an unknown opcode or an expression cut short.
std::string DescribeDepex(std::span<const uint8_t> expression);

}  // namespace fwpack
