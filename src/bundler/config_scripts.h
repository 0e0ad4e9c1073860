#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundler/context.h"
#include "esbuild/client.h"

namespace bundler {

// The configuration bundler run: every source's qmconfig.ts bundled into a
// classic script held in memory (ES2020, IIFE assigned to the global
// `global`), in one run that writes nothing to disk.
struct ConfigScriptsRequest {
  esbuild::BuildOptions options;
};

// One configuration script as the run gave it, with the source map that
// leads a place in it back to the author's files. The map is only read when
// an evaluation fails.
struct ConfigScript {
  std::string path;  // the output's path, which the map's sources are relative to
  std::string code;
  std::string map;
};

ConfigScriptsRequest MakeConfigScriptsRequest(const BundleContext& ctx,
                                              const std::vector<SourceEntry>& entries);

// One script per entry, paired by position (the k-th script with the k-th
// entry), or nothing at all when the run reported any error or did not give
// one script per entry. Takes the outputs' contents.
std::optional<std::vector<ConfigScript>> ConfigScriptsFrom(const ConfigScriptsRequest& request,
                                                           esbuild::BuildResult& result);

// Whether the run read any file inside the output folder. Such a run depends
// on how far the folder's reset and the script pass had come when it read.
bool ReadsOutputFolder(const BundleContext& ctx, const esbuild::BuildOptions& options,
                       const esbuild::BuildResult& result);

}  // namespace bundler
