#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundler/backend.h"

namespace bundler {

// The line that tells an author how to mend a run that could not resolve the
// npm packages the Buffer shim imports (base64-js, ieee754): the bundler
// places that error in the generated shims.js, which points nowhere useful.
// Nothing when the run resolved them.
std::optional<std::string> MissingPackagesHint(const std::vector<BundlerError>& errors);

}  // namespace bundler
