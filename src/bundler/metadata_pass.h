#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "bundler/context.h"
#include "json/value.h"

namespace bundler {

// The part of the metadata pass that nothing outside the process can see:
// the configuration bundler run and the evaluation of each configuration
// script. Construction starts it on a thread of its own, so it overlaps the
// output folder's reset and the script pass; the destructor waits for that
// thread.
class MetadataPreparation {
 public:
  MetadataPreparation(const bundleContext& ctx, const std::vector<sourceEntry>& entries);
  ~MetadataPreparation();
  MetadataPreparation(const MetadataPreparation&) = delete;
  MetadataPreparation& operator=(const MetadataPreparation&) = delete;

  struct State;

 private:
  friend std::vector<json::Value> RunMetadataPass(MetadataPreparation& prepared);
  std::unique_ptr<State> state_;
  std::thread thread_;
};

// Turns every source's configuration module into its metadata: writes
// <Source>/info.json, copies <Source>/static, and returns the source list
// (one value per source whose metadata was produced, in source order).
// Everything that shows (log lines, numbered lines on standard output, files)
// happens here, in source order, as if the preparation had only begun now;
// call it once the script pass has finished. A preparation that may have
// depended on how far the reset and the script pass had come is made again
// here. Per-source failures go to standard output as numbered lines; the
// pass always runs to its end.
std::vector<json::Value> RunMetadataPass(MetadataPreparation& prepared);

}  // namespace bundler
