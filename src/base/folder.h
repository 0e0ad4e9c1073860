#pragma once

#include <string>
#include <vector>

namespace base {

// Lists a folder's entry names (without "." and ".."), sorted by their bytes.
// The listing is complete or nothing: a read error part-way clears `names`.
// Returns 0 or the errno of the failure.
int ListFolderSorted(const std::string& dir, std::vector<std::string>& names);

}  // namespace base
