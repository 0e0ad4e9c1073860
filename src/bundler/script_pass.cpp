/*
 * Bundles the scripts of buildable sources that carry none over, in batches, and sorts the outcome
 * into the sources and one pass result. RunScriptPass gives RunBatches two callbacks: `request`
 * turns a batch of source indexes into a run request, and `take` stores each result in its source.
 * Both go by those indexes, so `sources` must keep its size and order throughout the pass.
 */
#include "bundler/script_pass.h"

#include <unistd.h>

#include <algorithm>

#include "base/path.h"
#include "base/quote.h"
#include "bundler/bundler_errors.h"
#include "bundler/isolation.h"

namespace bundler {

RunRequest ScriptRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries) {
  RunRequest request;
  request.kind = RunKind::kScripts;
  for (const SourceEntry& entry : entries) {
    request.entries.push_back({entry.script_path, entry.output_name});
  }
  request.working_dir = ctx.WorkingDir();
  request.out_dir = ctx.StagingDir();
  request.inject = base::JoinPath({ctx.BundlesDir(), "shims.js"});
  return request;
}

// Results of the system calls are ignored: an output already gone is passed over, and rmdir
// refuses a folder that still holds something.
void RemoveScripts(const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) ::unlink(output.c_str());
  // Deepest first, so a folder whose only content was a folder goes too.
  std::vector<std::string> folders;
  for (const std::string& output : outputs) folders.push_back(base::DirName(output));
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    // A folder's path is longer than its parent's, so /a/b comes before /a. Equal lengths compare
    // by text, which puts duplicates side by side for the unique below.
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) ::rmdir(folder.c_str());
}

ScriptPassResult RunScriptPass(const BuildTools& tools, const BundleContext& ctx,
                               std::vector<SourceBuild>& sources, PathTable* inputs,
                               size_t batch_size) {
  std::vector<size_t> to_run;
  bool carried_any = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].Buildable()) continue;
    carried_any = carried_any || sources[i].script_carried;
    if (!sources[i].script_carried) to_run.push_back(i);
  }
  ScriptPassResult pass;
  const auto request = [&](const std::vector<size_t>& batch) {
    std::vector<SourceEntry> entries;
    for (size_t i : batch) entries.push_back(sources[i].entry);
    RunRequest made = ScriptRunRequest(ctx, entries);
    made.graph = inputs;
    return made;
  };
  const auto take = [&](const std::vector<size_t>& batch, IsolatedBatch& run) {
    for (size_t k = 0; k < batch.size(); ++k) {
      SourceBuild& source = sources[batch[k]];
      source.script_built = run.built[k];
      if (!inputs || !run.built[k]) continue;
      // One built script without its file list spoils the graph for the whole pass: the lists of
      // all sources, carried ones included, are then dropped below.
      if (!run.files[k]) pass.graph_complete = false;
      source.script_files = std::move(run.files[k]);
    }
  };
  BatchedRuns runs = RunBatches(*tools.bundler, Batches(to_run, carried_any, batch_size), request,
                                take, /*stop_when_lost=*/true);
  if (runs.bundler_failed) {
    // Its one text says what happened to the bundler: the pass ended there.
    pass.broken =
        base::Status::Error(runs.errors.empty() ? "the bundler failed" : runs.errors.front().text);
  } else {
    pass.broken = runs.first_lost;
  }
  LogBundlerErrors(tools.report, runs.errors, runs.bundler_failed, &pass.hinted);
  for (const std::string& text : runs.lost) {
    tools.report.log("bundler: " + base::EscapeControls(text));
  }
  // With nothing to run this is true, so a pass that carried everything is ok.
  pass.ok =
      std::all_of(to_run.begin(), to_run.end(), [&](size_t i) { return sources[i].script_built; });
  if (!pass.graph_complete || runs.bundler_failed) {
    for (SourceBuild& source : sources) source.script_files.reset();
  }
  // Moved last, because the logging above still reads them.
  if (!runs.bundler_failed) pass.errors = std::move(runs.errors);
  return pass;
}

}  // namespace bundler
