#pragma once

#include <string>

#include "base/status.h"

namespace bundler {

// Copies the tree at `source` into `destination`, depth first in byte order of
// the names. Folders are created with their missing parents (existing ones
// accepted); files are created exclusively, so nothing is ever overwritten.
// Links and other special entries below the root stop the walk. Fails with
// the first failure; whatever was copied before it stays.
base::Status CopyStaticFolder(const std::string& source, const std::string& destination);

}  // namespace bundler
