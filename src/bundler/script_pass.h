#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bundler/backend.h"
#include "bundler/batches.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "bundler/script_graph.h"
#include "bundler/source_build.h"

namespace bundler {

// One run of the script pass: each of `entries`' main.ts into
// <Source>/index.js in the staging folder, with the output folder's
// shims.js injected, written to disk by the bundler.
RunRequest ScriptRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries);

struct ScriptPassResult {
  bool ok = false;  // every source it bundled got its script
  // False when a run's record of what it read could not be had: the
  // scripts were written all the same, but what they were made from is not
  // known (and no source has its script_files).
  bool graph_complete = true;
  // The errors reported, in the order reported, and the npm packages the
  // install hint named (for the configuration run not to name them again).
  std::vector<BundlerError> errors;
  std::vector<std::string> hinted;
  // Set when the bundler was lost (or could not write its outputs) before
  // every source had its answer: the sources it never got to are no
  // mistake of theirs, and the repository must not be published without
  // them.
  base::Status broken;
};

// Bundles the scripts of the buildable sources whose scripts were not
// carried, in batches of `batch_size`, one after another, and sets each
// one's script_built (and with `inputs`, its script_files, the inputs'
// paths interned there). Reports the errors (see LogBundlerErrors) in the
// order one run over all of them would give. A batch that fails is narrowed
// down (RunIsolated), so that every source the errors don't belong to still
// gets its script, the same as without the mistake; a bundler that can't run
// ends the pass. The build goes on whatever the pass reported.
ScriptPassResult RunScriptPass(const BuildTools& tools, const BundleContext& ctx,
                               std::vector<SourceBuild>& sources, PathTable* inputs = nullptr,
                               size_t batch_size = kScriptBatchSize);

// Removes written outputs and then their folders when they are left empty.
void RemoveScripts(const std::vector<std::string>& outputs);

}  // namespace bundler
