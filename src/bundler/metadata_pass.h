#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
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
  // `name_checks` holds, for each entry, CheckSourceName's verdict on its
  // folder name; refused entries are left out of the bundler run and
  // reported in their place.
  MetadataPreparation(const BundleContext& ctx, const std::vector<SourceEntry>& entries,
                      const std::vector<base::Status>& name_checks, const BuildTools& tools);
  ~MetadataPreparation();
  MetadataPreparation(const MetadataPreparation&) = delete;
  MetadataPreparation& operator=(const MetadataPreparation&) = delete;

  struct State;

 private:
  friend struct MetadataPassResult RunMetadataPass(MetadataPreparation& prepared,
                                                   bool scripts_built);
  std::unique_ptr<State> state_;
  std::thread thread_;
};

struct MetadataPassResult {
  std::vector<json::Value> sources;  // the source list
  bool ok = true;                    // every source got its metadata and every output was written
};

// Turns every source's configuration module into its metadata: writes
// <Source>/info.json, copies <Source>/static, and returns the source list
// (one value per source whose metadata was produced, in source order).
// Everything that shows (log lines, numbered lines on standard output, files)
// happens here, in source order, as if the preparation had only begun now;
// call it once the script pass has finished. A preparation that may have
// depended on how far the reset and the script pass had come is made again
// here. The run's errors are logged first; per-source failures go to
// standard output as numbered lines, and failed writes to the log; the pass
// always runs to its end. `scripts_built` says whether the script pass
// succeeded: when it did not, the sources' folders may be missing, and a
// metadata file that can't be written there for that reason is not reported
// again.
MetadataPassResult RunMetadataPass(MetadataPreparation& prepared, bool scripts_built);

}  // namespace bundler
