// Compile-time layout checks that name the expected offset for each of the two
// firmware architectures; the check for the architecture being built applies.
#pragma once

#include <stddef.h>

#if defined(__x86_64__)
#define FIRMWARE_OFFSET(Type, Member, Offset64, Offset32) \
  static_assert(offsetof(Type, Member) == (Offset64), #Type "." #Member " offset")
#define FIRMWARE_SIZE(Type, Size64, Size32) static_assert(sizeof(Type) == (Size64), #Type " size")
#else
#define FIRMWARE_OFFSET(Type, Member, Offset64, Offset32) \
  static_assert(offsetof(Type, Member) == (Offset32), #Type "." #Member " offset")
#define FIRMWARE_SIZE(Type, Size64, Size32) static_assert(sizeof(Type) == (Size32), #Type " size")
#endif
