#include "bundler/script_pass.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/path.h"
#include "bundler/bundler_errors.h"

namespace bundler {

RunRequest ScriptRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries) {
  RunRequest request;
  request.kind = RunKind::kScripts;
  for (const SourceEntry& entry : entries) {
    request.entries.push_back({entry.script_path, entry.output_name});
  }
  request.working_dir = ctx.WorkingDir();
  request.out_dir = ctx.BundlesDir();
  request.inject = base::JoinPath({request.out_dir, "shims.js"});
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
  pass.ok = true;
  const std::string out_dir = ctx.BundlesDir();
  std::vector<BundlerError> errors;
  bool bundler_failed = false;
  // The sources of the batches that succeeded, whose folders are taken back
  // if a later batch fails: each holds only what the bundler wrote for it.
  std::vector<std::string> written;
  const std::vector<std::vector<SourceEntry>> batches = Batches(entries, batch_size);
  for (const std::vector<SourceEntry>& batch : batches) {
    RunRequest request = ScriptRunRequest(ctx, batch);
    // The record of what was read is asked for only by a caller that keeps
    // it, and only while every batch so far has given it.
    if (inputs && pass.ok && pass.graph_complete) request.graph = inputs;
    RunResult result = tools.bundler->Run(request);
    if (result.bundler_failed) {
      // Its one text says what happened to the bundler: the pass ends there.
      errors = std::move(result.errors);
      bundler_failed = true;
      pass.ok = false;
      break;
    }
    if (!result.errors.empty()) {
      pass.ok = false;
      for (BundlerError& error : result.errors) errors.push_back(std::move(error));
      continue;
    }
    for (const SourceEntry& entry : batch)
      written.push_back(base::JoinPath({out_dir, SourceId(entry)}));
    if (!request.graph) continue;
    if (!result.files || result.files->size() != batch.size()) {
      pass.graph_complete = false;
      pass.scripts.clear();
      continue;
    }
    for (ScriptFiles& script : *result.files) pass.scripts.push_back(std::move(script));
  }
  // A single run's errors are reported in its own order, as they always were.
  if (batches.size() > 1 && !bundler_failed) errors = tools.bundler->MergeRuns(std::move(errors));
  LogBundlerErrors(tools.report, errors, bundler_failed);
  if (!pass.ok) {
    for (const std::string& folder : written) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
  if (!pass.ok || !pass.graph_complete) pass.scripts.clear();
  return pass;
}

}  // namespace bundler
