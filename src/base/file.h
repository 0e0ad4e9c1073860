#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace base {

// Writes the whole file in place: created, or truncated and rewritten, with
// the permission bits (before the process's file-creation mask). A failure
// reads "<operation> <path>: <reason>".
Status WriteFile(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace base
