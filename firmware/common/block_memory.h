// Block copy and compare of the driver runtime. Pure functions: they also
// build natively so that host tests can check them against references.
#pragma once

#include "uefi/base_types.h"

extern "C" {

// Copies Length bytes with move semantics: overlapping ranges are allowed and
// the result is that of a copy through a separate buffer.
VOID BlockCopy(VOID* Destination, const VOID* Source, UINTN Length);

// 0 when equal; otherwise the difference of the first differing bytes, each
// taken as a signed 8-bit value, First minus Second.
INT64 BlockCompare(const VOID* First, const VOID* Second, UINTN Length);
}
