// The kinds of access guest code makes to memory, as watchers and debuggers
// learn of them.
#pragma once

namespace board::cpu {

enum class Access { kFetch, kRead, kWrite };

}  // namespace board::cpu
