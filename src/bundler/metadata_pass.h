#pragma once

#include <memory>
#include <optional>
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
  // `carried` holds, for the entries whose configurations are unchanged
  // since a previous build, the metadata text that build's evaluation gave:
  // those are neither bundled nor evaluated again. With `record_inputs`,
  // the pass tells what each configuration was made of.
  MetadataPreparation(const BundleContext& ctx, const std::vector<SourceEntry>& entries,
                      const std::vector<base::Status>& name_checks, const BuildTools& tools,
                      std::vector<std::optional<std::string>> carried = {},
                      bool record_inputs = false);
  ~MetadataPreparation();
  MetadataPreparation(const MetadataPreparation&) = delete;
  MetadataPreparation& operator=(const MetadataPreparation&) = delete;

  struct State;

 private:
  friend struct MetadataPassResult RunMetadataPass(MetadataPreparation& prepared,
                                                   const std::vector<bool>& script_written,
                                                   std::vector<std::string> hinted);
  std::unique_ptr<State> state_;
  std::thread thread_;
};

// What one source's configuration gave, for the next build to carry.
struct ConfigMade {
  bool carried = false;                 // taken from the previous build
  std::optional<std::string> metadata;  // the text its evaluation gave, when it gave metadata
  // The files it was made from (absolute paths), when asked for and known.
  std::optional<std::vector<std::string>> inputs;
};

struct MetadataPassResult {
  // The source list: the metadata of each source that got both its script
  // and its info.json, in source order.
  std::vector<json::Value> sources;
  bool ok = true;                   // every source got its metadata and every output was written
  std::vector<ConfigMade> configs;  // per entry
  // Per entry: why no metadata was published for it, as the log first
  // showed it (its refused name's reason, its configuration run's first
  // place, its evaluation's failure); empty when it was published or only
  // its missing script kept it out.
  std::vector<std::string> failures;
  // Set when what went wrong was not a source's own: the bundler was lost,
  // or a write failed. The repository is not whole and must not be published.
  base::Status broken;
};

// Turns every source's configuration module into its metadata: writes
// <Source>/info.json and copies <Source>/static into the staging folder for
// each source whose script was written (`script_written`, per entry), and
// returns the source list. Everything that shows (log lines, numbered lines,
// files) happens here, in source order, as if the preparation had only
// begun now; call it once the script pass has finished. The run's errors
// are reported first (the install hint leaving out the packages in
// `hinted`, which the script pass named); per-source failures as numbered
// lines, failed writes as log lines, a configuration whose default export
// is no object as a warning; the pass always runs to its end.
MetadataPassResult RunMetadataPass(MetadataPreparation& prepared,
                                   const std::vector<bool>& script_written,
                                   std::vector<std::string> hinted = {});

}  // namespace bundler
