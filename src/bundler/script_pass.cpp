#include "bundler/script_pass.h"

#include "base/path.h"
#include "bundler/bundler_errors.h"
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

bool RunScriptPass(const bundleContext& ctx, const std::vector<sourceEntry>& entries) {
  const esbuild::BuildResult result =
      esbuild::SharedClient().Build(ScriptPassOptions(ctx, entries));
  LogBundlerErrors(result);
  return result.errors.empty();
}

}  // namespace bundler
