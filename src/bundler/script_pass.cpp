#include "bundler/script_pass.h"

#include "base/log.h"
#include "base/path.h"
#include "esbuild/client.h"

namespace bundler {

esbuild::BuildOptions ScriptPassOptions(const bundleContext& ctx,
                                        const std::vector<sourceEntry>& entries) {
  const std::string out_dir = ctx.bundlesDir();
  esbuild::BuildOptions options;
  for (const sourceEntry& entry : entries) {
    options.entries.push_back({entry.scriptPath, entry.outputName});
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
  options.absWorkingDir = esbuild::WorkingDirectoryFor(ctx.baseDir);
  return options;
}

void RunScriptPass(const bundleContext& ctx, const std::vector<sourceEntry>& entries) {
  esbuild::BuildResult result = esbuild::SharedClient().Build(ScriptPassOptions(ctx, entries));
  if (result.serviceFailed) {
    for (const esbuild::Message& error : result.errors) base::Log("bundler: " + error.text);
    return;
  }
  // The texts go out exactly as the bundler wrote them: no location, no notes.
  for (const esbuild::Message& error : result.errors) base::Log(error.text);
}

}  // namespace bundler
