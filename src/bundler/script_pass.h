#pragma once

#include <vector>

#include "bundler/context.h"

namespace bundler {

// Bundles every source's main.ts into <Source>/index.js in the output folder,
// with shims.js injected, in one bundler run. Logs each error text of the run
// as one log entry; the build goes on whatever the run reported.
void RunScriptPass(const bundleContext& ctx, const std::vector<sourceEntry>& entries);

}  // namespace bundler
