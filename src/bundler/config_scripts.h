#pragma once

#include <vector>

#include "bundler/backend.h"
#include "bundler/context.h"

namespace bundler {

// The configuration bundler run over `entries`: each source's qmconfig.ts
// bundled into a classic script held in memory, with its source map, named
// <Source>/qmconfig below the output folder so that each output pairs with
// its source by name, in one run that writes nothing to disk.
RunRequest ConfigRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries);

}  // namespace bundler
