#include "bundler/script_pass.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

void RemoveScripts(const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) ::unlink(output.c_str());
  // Deepest first, so a folder whose only content was a folder goes too.
  std::vector<std::string> folders;
  for (const std::string& output : outputs) folders.push_back(base::DirName(output));
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) ::rmdir(folder.c_str());
}

std::vector<std::vector<SourceEntry>> Batches(const std::vector<SourceEntry>& entries,
                                              size_t batch_size) {
  std::vector<std::vector<SourceEntry>> batches;
  for (size_t first = 0; first < entries.size() || batches.empty(); first += batch_size) {
    const size_t last = std::min(entries.size(), first + batch_size);
    batches.emplace_back(entries.begin() + static_cast<long>(first),
                         entries.begin() + static_cast<long>(last));
  }
  return batches;
}

ScriptPassResult RunScriptPass(const BuildTools& tools, const BundleContext& ctx,
                               const std::vector<SourceEntry>& entries, PathTable* inputs,
                               size_t batch_size) {
  ScriptPassResult pass;
  std::vector<BundlerError> errors;
  std::vector<std::string> lost;
  bool bundler_failed = false;
  const std::vector<std::vector<SourceEntry>> batches = Batches(entries, batch_size);
  for (const std::vector<SourceEntry>& batch : batches) {
    RunRequest request = ScriptRunRequest(ctx, batch);
    request.graph = inputs;
    IsolatedBatch run = RunIsolated(*tools.bundler, request);
    if (run.bundler_failed) {
      // Its one text says what happened to the bundler: the pass ends there.
      errors = std::move(run.errors);
      bundler_failed = true;
      pass.broken =
          base::Status::Error(errors.empty() ? "the bundler failed" : errors.front().text);
      break;
    }
    if (!run.lost.ok() && pass.broken.ok()) pass.broken = run.lost;
    for (BundlerError& error : run.errors) errors.push_back(std::move(error));
    if (!run.lost.ok()) lost.push_back(run.lost.message());
    for (size_t k = 0; k < batch.size(); ++k) {
      pass.built.push_back(run.built[k]);
      if (!inputs) continue;
      if (run.built[k] && !run.files[k]) pass.graph_complete = false;
      pass.scripts.push_back(run.built[k] ? std::move(run.files[k]) : std::nullopt);
    }
    if (!pass.broken.ok()) break;
  }
  pass.built.resize(entries.size(), false);
  // A single run's errors are reported in its own order, as they always were.
  if (batches.size() > 1 && !bundler_failed) errors = tools.bundler->MergeRuns(std::move(errors));
  LogBundlerErrors(tools.report, errors, bundler_failed, &pass.hinted);
  for (const std::string& text : lost) tools.report.log("bundler: " + base::EscapeControls(text));
  pass.ok = std::find(pass.built.begin(), pass.built.end(), false) == pass.built.end();
  if (!pass.graph_complete || bundler_failed) pass.scripts.clear();
  if (!bundler_failed) pass.errors = std::move(errors);
  return pass;
}

}  // namespace bundler
