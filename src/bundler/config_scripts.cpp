#include "bundler/config_scripts.h"

#include <cstdlib>
#include <variant>

#include "base/path.h"
#include "json/reader.h"

namespace bundler {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

ConfigScriptsRequest MakeConfigScriptsRequest(const bundleContext& ctx,
                                              const std::vector<sourceEntry>& entries) {
  // The outputs stay in memory, but the bundler names outputs only below an
  // output folder; naming each one after its source pairs it with its source
  // whatever order the outputs come back in.
  const std::string out_dir = ctx.bundlesDir();
  ConfigScriptsRequest request;
  esbuild::BuildOptions& options = request.options;
  for (const sourceEntry& entry : entries) {
    const std::string name = base::JoinPath({SourceId(entry), "qmconfig"});
    options.entries.push_back(
        {base::JoinPath({base::DirName(entry.scriptPath), "qmconfig.ts"}), name});
    request.outputNames.push_back(name + ".js");
  }
  // The metadata document tells which files the run read (see ReadsOutputFolder).
  options.flags = {
      "--log-level=silent", "--log-limit=0",        "--target=es2020",
      "--format=iife",      "--global-name=global", "--platform=browser",
      "--bundle",           "--metafile",           "--outdir=" + out_dir,
  };
  options.write = false;
  options.absWorkingDir = esbuild::WorkingDirectoryFor(ctx.baseDir);
  return request;
}

// Source names are single folder names, so "/<Source>/qmconfig.js" at the end
// of an output's path names exactly one source.
std::optional<std::vector<std::string>> ConfigScriptsFrom(const ConfigScriptsRequest& request,
                                                          esbuild::BuildResult& result) {
  if (!result.errors.empty()) return std::nullopt;
  std::vector<std::string> scripts;
  scripts.reserve(request.outputNames.size());
  for (const std::string& name : request.outputNames) {
    const std::string suffix = "/" + name;
    esbuild::OutputFile* match = nullptr;
    for (esbuild::OutputFile& output : result.outputFiles) {
      if (EndsWith(output.path, suffix)) match = &output;
    }
    if (!match) return std::nullopt;
    scripts.push_back(std::move(match->contents));
  }
  return scripts;
}

bool ReadsOutputFolder(const bundleContext& ctx, const esbuild::BuildOptions& options,
                       const esbuild::BuildResult& result) {
  std::optional<json::Value> metafile = json::Parse(result.metafile);
  const auto* document = metafile ? std::get_if<json::Object>(&metafile->data) : nullptr;
  const auto inputs_entry = document ? document->find("inputs") : json::Object::const_iterator();
  const auto* inputs = document && inputs_entry != document->end()
                           ? std::get_if<json::Object>(&inputs_entry->second.data)
                           : nullptr;
  if (!inputs) return true;  // can't tell, so assume it did
  // Input names are relative to the working directory, and esbuild resolves
  // symbolic links: the output folder is looked for under both its names
  // (it need not exist yet, its base directory does).
  std::vector<std::string> folders = {ctx.bundlesDir()};
  if (char* real = ::realpath(ctx.baseDir.c_str(), nullptr)) {
    folders.push_back(bundleContext{real, ctx.config}.bundlesDir());
    std::free(real);
  }
  for (const auto& [name, info] : *inputs) {
    const std::string path = base::JoinPath({options.absWorkingDir, name});
    for (const std::string& folder : folders) {
      if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/') {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::vector<std::string>> BundleConfigScripts(
    const bundleContext& ctx, const std::vector<sourceEntry>& entries) {
  const ConfigScriptsRequest request = MakeConfigScriptsRequest(ctx, entries);
  esbuild::BuildResult result = esbuild::SharedClient().Build(request.options);
  return ConfigScriptsFrom(request, result);
}

}  // namespace bundler
