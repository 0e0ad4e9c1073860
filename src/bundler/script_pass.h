#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bundler/backend.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "bundler/script_graph.h"

namespace bundler {

// How many sources one bundler run of the script pass takes at most. The
// bundler holds every output of a run in memory until the run ends, so its
// peak grows with the sources of a run; in runs of this size it stays flat
// whatever the project's size, and takes no longer (bench/RESULTS.md has the
// figures this was chosen from). A project of up to this many sources is
// bundled in one run, exactly as before.
inline constexpr size_t kScriptBatchSize = 100;

// The entries cut into runs of at most `batch_size`, in order; always at
// least one, so that a project without sources still makes its (empty) run.
std::vector<std::vector<SourceEntry>> Batches(const std::vector<SourceEntry>& entries,
                                              size_t batch_size = kScriptBatchSize);

// One run of the script pass: each of `entries`' main.ts into
// <Source>/index.js in the staging folder, with the output folder's
// shims.js injected, written to disk by the bundler.
RunRequest ScriptRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries);

struct ScriptPassResult {
  bool ok = false;          // every entry got its script
  std::vector<bool> built;  // per entry: its script was written
  // False when a run's record of what it read could not be had: the
  // scripts were written all the same, but what they were made from is not
  // known.
  bool graph_complete = true;
  // When graph_complete and the caller asked for them: per entry, what was
  // written for it and what it was read from (paths in `inputs`); nothing
  // for an entry whose script was not written.
  std::vector<std::optional<ScriptFiles>> scripts;
  // The errors reported, in the order reported, and the npm packages the
  // install hint named (for the configuration run not to name them again).
  std::vector<BundlerError> errors;
  std::vector<std::string> hinted;
  // Set when the bundler was lost (or could not write its outputs) before
  // every entry had its answer: the entries it never got to are no mistake
  // of theirs, and the repository must not be published without them.
  base::Status broken;
};

// Runs the pass over `entries` in batches of `batch_size`, one after another,
// and reports the errors (see LogBundlerErrors) in the order one run over all
// of them would give. A batch that fails is narrowed down (RunIsolated), so
// that every entry the errors don't belong to still gets its script, the
// same as without the mistake; a bundler that can't run ends the pass. With
// `inputs`, the scripts' outputs and inputs are recorded. The build goes on
// whatever the pass reported.
ScriptPassResult RunScriptPass(const BuildTools& tools, const BundleContext& ctx,
                               const std::vector<SourceEntry>& entries, PathTable* inputs = nullptr,
                               size_t batch_size = kScriptBatchSize);

// Removes written outputs and then their folders when they are left empty.
void RemoveScripts(const std::vector<std::string>& outputs);

}  // namespace bundler
