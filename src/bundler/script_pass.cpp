#include "bundler/script_pass.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/path.h"
#include "bundler/bundler_errors.h"
#include "esbuild/client.h"

namespace bundler {

esbuild::BuildOptions ScriptPassOptions(const BundleContext& ctx,
                                        const std::vector<SourceEntry>& entries) {
  const std::string out_dir = ctx.BundlesDir();
  esbuild::BuildOptions options;
  for (const SourceEntry& entry : entries) {
    options.entries.push_back({entry.script_path, entry.output_name});
  }
  options.flags = {
      "--log-level=silent",
      "--log-limit=0",
      "--format=iife",
      "--global-name=source",
      "--bundle",
      "--metafile",
      "--outdir=" + out_dir,
      "--inject:" + base::JoinPath({out_dir, "shims.js"}),
  };
  options.write = true;
  options.abs_working_dir = esbuild::WorkingDirectoryFor(ctx.base_dir);
  return options;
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

ScriptPassResult RunScriptPass(esbuild::Client& bundler, const BundleContext& ctx,
                               const std::vector<SourceEntry>& entries, PathTable* inputs,
                               size_t batch_size) {
  ScriptPassResult pass;
  pass.ok = true;
  const std::string out_dir = ctx.BundlesDir();
  esbuild::BuildResult merged;
  // The sources of the batches that succeeded, whose folders are taken back
  // if a later batch fails: each holds only what the bundler wrote for it.
  std::vector<std::string> written;
  const std::vector<std::vector<SourceEntry>> batches = Batches(entries, batch_size);
  for (const std::vector<SourceEntry>& batch : batches) {
    esbuild::BuildOptions options = ScriptPassOptions(ctx, batch);
    esbuild::BuildResult result = bundler.Build(options);
    if (result.service_failed) {
      // Its one text says what happened to the service: the pass ends there.
      merged = std::move(result);
      pass.ok = false;
      break;
    }
    if (!result.errors.empty()) {
      pass.ok = false;
      for (esbuild::Message& error : result.errors) merged.errors.push_back(std::move(error));
      continue;
    }
    std::vector<std::string> ids;
    for (const SourceEntry& entry : batch) ids.push_back(SourceId(entry));
    for (const std::string& id : ids) written.push_back(base::JoinPath({out_dir, id}));
    // The metadata document is read only for a caller that keeps it: at
    // thousands of sources its reading is not free.
    if (!inputs || !pass.ok || !pass.graph_complete) continue;
    auto scripts = ReadScriptGraph(result.metafile, options.abs_working_dir, out_dir, ids, *inputs);
    if (!scripts) {
      pass.graph_complete = false;
      pass.scripts.clear();
      continue;
    }
    for (ScriptFiles& script : *scripts) pass.scripts.push_back(std::move(script));
  }
  // A single run's errors are logged in its own order, as they always were.
  if (batches.size() > 1 && !merged.service_failed)
    merged.errors = MergeBatchErrors(std::move(merged.errors));
  LogBundlerErrors(merged);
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
