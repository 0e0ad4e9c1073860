#pragma once

#include <string>
#include <vector>

#include "bundler/backend.h"
#include "bundler/context.h"
#include "bundler/script_graph.h"

namespace bundler {

// The configuration bundler run over `entries`: each source's qmconfig.ts
// bundled into a classic script held in memory, with its source map, named
// <Source>/qmconfig below the output folder so that each output pairs with
// its source by name, in one run that writes nothing to disk. The run's
// record of what it read goes into `graph`.
RunRequest ConfigRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries,
                            PathTable* graph);

// Whether the run read any file inside the output folder, judged from its
// record (`graph`, the table the request named). Such a run depends on how
// far the folder's reset and the script pass had come when it read. A run
// without a record may have.
bool ReadsOutputFolder(const BundleContext& ctx, const RunResult& result, const PathTable& graph);

}  // namespace bundler
