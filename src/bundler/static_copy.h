#pragma once

#include <optional>
#include <string>

namespace bundler {

// Copies the tree at `source` into `destination`, depth first in byte order of
// the names. Folders are created with their missing parents (existing ones
// accepted); files are created exclusively, so nothing is ever overwritten.
// Links and other special entries below the root stop the walk. Returns the
// first failure's text; whatever was copied before it stays.
std::optional<std::string> CopyStaticFolder(const std::string& source,
                                            const std::string& destination);

}  // namespace bundler
