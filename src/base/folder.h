#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace base {

// Lists a folder's entry names (without "." and ".."), sorted by their bytes.
// The listing is complete or nothing: a read error part-way clears `names`.
// A failure reads "open <dir>: <reason>" and carries the errno.
Status ListFolderSorted(const std::string& dir, std::vector<std::string>* names);

}  // namespace base
