#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "bundler/source_build.h"
#include "json/value.h"

namespace bundler {

// The part of the metadata pass that nothing outside the process can see:
// the configuration bundler run and the evaluation of each configuration
// script. Construction starts it on a thread of its own, so it overlaps the
// output folder's reset and the script pass; the destructor waits for that
// thread, which starts no further evaluation once the destructor runs (a
// build that ends early publishes none).
class MetadataPreparation {
 public:
  // Works from the sources as discovery and the rebuild plan left them:
  // sources with refused names are left out of the bundler run and reported
  // in their place; those with carried_metadata (their configurations are
  // unchanged since a previous build) are neither bundled nor evaluated
  // again. With `record_inputs`, the pass tells what each configuration was
  // made of.
  MetadataPreparation(const BundleContext& ctx, const std::vector<SourceBuild>& sources,
                      const BuildTools& tools, bool record_inputs = false);
  ~MetadataPreparation();
  MetadataPreparation(const MetadataPreparation&) = delete;
  MetadataPreparation& operator=(const MetadataPreparation&) = delete;

  struct State;

 private:
  friend struct MetadataPassResult RunMetadataPass(MetadataPreparation& prepared,
                                                   std::vector<SourceBuild>& sources,
                                                   std::vector<std::string> hinted);
  std::unique_ptr<State> state_;
  std::thread thread_;
};

struct MetadataPassResult {
  // The source list: the metadata of each source that got both its script
  // and its info.json, in source order.
  std::vector<json::Value> sources;
  bool ok = true;  // every source got its metadata and every output was written
  // Set when what went wrong was not a source's own: the bundler was lost,
  // or a write failed. The repository is not whole and must not be published.
  base::Status broken;
};

// Turns every source's configuration module into its metadata: writes
// <Source>/info.json and copies <Source>/static into the staging folder for
// each source whose script was written, and returns the source list; fills
// in each source's config, config_failure, static_whole and published.
// Everything that shows (log lines, numbered lines, files) happens here, in
// source order, as if the preparation had only begun now; call it once the
// script pass has finished, with the same sources the preparation was made
// with. The run's errors are reported first (the install hint leaving out
// the packages in `hinted`, which the script pass named); per-source
// failures as numbered lines, failed writes as log lines, a configuration
// whose default export is no object as a warning; the pass always runs to
// its end.
MetadataPassResult RunMetadataPass(MetadataPreparation& prepared, std::vector<SourceBuild>& sources,
                                   std::vector<std::string> hinted = {});

}  // namespace bundler
