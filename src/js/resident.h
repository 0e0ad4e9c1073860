#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace js {

// The resident memory of process `pid` (0: this one), from /proc; nullopt
// when it can't be read (the process is gone, say).
std::optional<uint64_t> ResidentBytes(pid_t pid = 0);

}  // namespace js
