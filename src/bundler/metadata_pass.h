#pragma once

#include <vector>

#include "bundler/context.h"
#include "json/value.h"

namespace bundler {

// Evaluates every source's configuration module into its metadata: writes
// <Source>/info.json, copies <Source>/static, and returns the source list
// (one value per source whose metadata was produced, in source order).
// Per-source failures go to standard output as numbered lines; the pass
// always runs to its end.
std::vector<json::Value> RunMetadataPass(const bundleContext& ctx,
                                         const std::vector<sourceEntry>& entries);

}  // namespace bundler
