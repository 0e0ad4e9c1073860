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
  // The output path below the output folder that belongs to each entry.
  std::vector<std::string> outputNames;
};

ConfigScriptsRequest MakeConfigScriptsRequest(const bundleContext& ctx,
                                              const std::vector<sourceEntry>& entries);

// One script per entry, in the entries' order, or nothing at all when the run
// reported any error. Diagnostics are dropped. Takes the outputs' contents.
std::optional<std::vector<std::string>> ConfigScriptsFrom(const ConfigScriptsRequest& request,
                                                          esbuild::BuildResult& result);

// Whether the run read any file inside the output folder. Such a run depends
// on how far the folder's reset and the script pass had come when it read.
bool ReadsOutputFolder(const bundleContext& ctx, const esbuild::BuildOptions& options,
                       const esbuild::BuildResult& result);

// The run and its scripts in one call.
std::optional<std::vector<std::string>> BundleConfigScripts(
    const bundleContext& ctx, const std::vector<sourceEntry>& entries);

}  // namespace bundler
