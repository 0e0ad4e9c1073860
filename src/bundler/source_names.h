#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace bundler {

// Fails, saying why, when a source folder's name can't be built. The
// bundler reads a backslash in an entry's output name as a path separator and
// a "*" in its input path as a file pattern, so such a source would get
// another's outputs or none; and a source named like a file the build writes
// at the top of the output folder would take that file's place.
base::Status CheckSourceName(const std::string& id);

// CheckSourceName for each of the ids (in byte order), and one more
// refusal: an id that differs from an earlier accepted one only in the case
// of its letters. The bundler takes two such output names for one, so the
// later one in byte order is refused and the earlier one builds.
std::vector<base::Status> CheckSourceNames(const std::vector<std::string>& ids);

}  // namespace bundler
