#pragma once

#include <vector>

#include "bundler/context.h"
#include "esbuild/client.h"

namespace bundler {

// The script bundling run: every source's main.ts into <Source>/index.js in
// the output folder, with shims.js injected, written to disk by the bundler.
esbuild::BuildOptions ScriptPassOptions(const bundleContext& ctx,
                                        const std::vector<sourceEntry>& entries);

// Runs it and logs its errors (see LogBundlerErrors); the build goes on
// whatever the run reported. True when the run reported no error.
bool RunScriptPass(const bundleContext& ctx, const std::vector<sourceEntry>& entries);

}  // namespace bundler
