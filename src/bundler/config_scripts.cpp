#include "bundler/config_scripts.h"

#include "base/path.h"
#include "esbuild/client.h"

namespace bundler {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Source names are single folder names, so "/<Source>/qmconfig.js" at the end
// of an output's path names exactly one source.
std::optional<std::vector<std::string>> PairOutputs(std::vector<esbuild::OutputFile>& outputs,
                                                    const std::vector<std::string>& names) {
  std::vector<std::string> scripts;
  for (const std::string& name : names) {
    const std::string suffix = "/" + name;
    esbuild::OutputFile* match = nullptr;
    for (esbuild::OutputFile& output : outputs) {
      if (EndsWith(output.path, suffix)) match = &output;
    }
    if (!match) return std::nullopt;
    scripts.push_back(std::move(match->contents));
  }
  return scripts;
}

}  // namespace

std::optional<std::vector<std::string>> BundleConfigScripts(
    const bundleContext& ctx, const std::vector<sourceEntry>& entries) {
  // The outputs stay in memory, but the bundler names outputs only below an
  // output folder; naming each one after its source pairs it with its source
  // whatever order the outputs come back in.
  const std::string out_dir = ctx.bundlesDir();
  esbuild::BuildOptions options;
  std::vector<std::string> expected_paths;
  for (const sourceEntry& entry : entries) {
    const std::string name = base::JoinPath({SourceId(entry), "qmconfig"});
    options.entries.push_back(
        {base::JoinPath({base::DirName(entry.scriptPath), "qmconfig.ts"}), name});
    expected_paths.push_back(name + ".js");
  }
  options.flags = {
      "--log-level=silent",   "--log-limit=0",      "--target=es2020", "--format=iife",
      "--global-name=global", "--platform=browser", "--bundle",        "--outdir=" + out_dir,
  };
  options.write = false;
  options.absWorkingDir = esbuild::WorkingDirectoryFor(ctx.baseDir);

  esbuild::BuildResult result = esbuild::SharedClient().Build(options);
  if (!result.errors.empty()) return std::nullopt;
  return PairOutputs(result.outputFiles, expected_paths);
}

}  // namespace bundler
