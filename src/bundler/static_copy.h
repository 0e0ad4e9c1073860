#pragma once

#include <string>

#include "base/status.h"
#include "bundler/disk.h"

namespace bundler {

// Copies the tree at `source` into `destination`, depth first in byte order of
// the names. Folders are created with their missing parents (existing ones
// accepted); files are created exclusively, so nothing is ever overwritten.
// Links and other special entries below the root stop the walk. Fails with
// the first failure; whatever was copied before it stays. `disk_failed`
// tells whether that failure was a write (the disk's, not the source's).
base::Status CopyStaticFolder(const std::string& source, const std::string& destination,
                              Disk& disk = RealDisk(), bool* disk_failed = nullptr);

}  // namespace bundler
