#include "bundler/config_scripts.h"

#include <cstdlib>
#include <variant>

#include "base/path.h"
#include "json/reader.h"

namespace bundler {

ConfigScriptsRequest MakeConfigScriptsRequest(const BundleContext& ctx,
                                              const std::vector<SourceEntry>& entries) {
  // The outputs stay in memory, but the bundler names outputs only below an
  // output folder. They come back in the entries' order, each script after
  // its source map; an external map leaves the script's bytes as they are.
  const std::string out_dir = ctx.BundlesDir();
  ConfigScriptsRequest request;
  esbuild::BuildOptions& options = request.options;
  for (const SourceEntry& entry : entries) {
    options.entries.push_back({base::JoinPath({base::DirName(entry.script_path), "qmconfig.ts"}),
                               base::JoinPath({SourceId(entry), "qmconfig"})});
  }
  // The metadata document tells which files the run read (see ReadsOutputFolder).
  options.flags = {
      "--log-level=silent",
      "--log-limit=0",
      "--target=es2020",
      "--format=iife",
      "--global-name=global",
      "--platform=browser",
      "--bundle",
      "--metafile",
      "--sourcemap=external",
      "--sources-content=false",
      "--outdir=" + out_dir,
  };
  options.write = false;
  options.abs_working_dir = esbuild::WorkingDirectoryFor(ctx.base_dir);
  return request;
}

std::optional<std::vector<ConfigScript>> ConfigScriptsFrom(const ConfigScriptsRequest& request,
                                                           esbuild::BuildResult& result) {
  if (!result.errors.empty()) return std::nullopt;
  std::vector<ConfigScript> scripts;
  scripts.reserve(request.options.entries.size());
  std::vector<esbuild::OutputFile*> maps;
  for (esbuild::OutputFile& output : result.output_files) {
    if (output.path.ends_with(".map")) {
      maps.push_back(&output);
    } else {
      scripts.push_back({output.path, std::move(output.contents), {}});
    }
  }
  if (scripts.size() != request.options.entries.size()) return std::nullopt;
  // Each map sits right before its script; matched by name all the same, so
  // a missing map costs only the mapped places.
  size_t next_map = 0;
  for (ConfigScript& script : scripts) {
    for (size_t k = next_map; k < maps.size(); ++k) {
      if (maps[k]->path == script.path + ".map") {
        script.map = std::move(maps[k]->contents);
        next_map = k + 1;
        break;
      }
    }
  }
  return scripts;
}

bool ReadsOutputFolder(const BundleContext& ctx, const esbuild::BuildOptions& options,
                       const esbuild::BuildResult& result) {
  json::Value metafile;
  const auto* document = json::Parse(result.metafile, &metafile).ok()
                             ? std::get_if<json::Object>(&metafile.data)
                             : nullptr;
  const auto inputs_entry = document ? document->find("inputs") : json::Object::const_iterator();
  const auto* inputs = document && inputs_entry != document->end()
                           ? std::get_if<json::Object>(&inputs_entry->second.data)
                           : nullptr;
  if (!inputs) return true;  // can't tell, so assume it did
  // Input names are relative to the working directory, and esbuild resolves
  // symbolic links: the output folder is looked for under both its names
  // (it need not exist yet, its base directory does).
  std::vector<std::string> folders = {ctx.BundlesDir()};
  if (char* real = ::realpath(ctx.base_dir.c_str(), nullptr)) {
    folders.push_back(BundleContext{real, ctx.config}.BundlesDir());
    std::free(real);
  }
  for (const auto& [name, info] : *inputs) {
    const std::string path = base::JoinPath({options.abs_working_dir, name});
    for (const std::string& folder : folders) {
      if (base::IsBelow(path, folder)) return true;
    }
  }
  return false;
}

}  // namespace bundler
