#pragma once

#include <string>

#include "base/status.h"

namespace bundler {

// Fails, saying why, when a source folder's name can't be built. The
// bundler reads a backslash in an entry's output name as a path separator and
// a "*" in its input path as a file pattern, so such a source would get
// another's outputs or none; and a source named like a file the build writes
// at the top of the output folder would take that file's place.
base::Status CheckSourceName(const std::string& id);

}  // namespace bundler
