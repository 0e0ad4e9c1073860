#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundler/context.h"

namespace bundler {

// Bundles every source's qmconfig.ts into a classic script held in memory
// (ES2020, IIFE assigned to the global `global`), in one bundler run that
// writes nothing to disk. Returns one script per entry, in the entries' order,
// or nothing at all when the run reported any error. Diagnostics are dropped.
std::optional<std::vector<std::string>> BundleConfigScripts(const bundleContext& ctx,
                                                            const std::vector<sourceEntry>& entries);

}  // namespace bundler
