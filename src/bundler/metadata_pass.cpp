#include "bundler/metadata_pass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "bundler/config_scripts.h"
#include "bundler/static_copy.h"
#include "esbuild/client.h"
#include "js/config.h"
#include "json/reader.h"

namespace bundler {

using Clock = std::chrono::steady_clock;

namespace {

// One source's evaluated configuration, waiting to be published.
struct Evaluation {
  js::ConfigResult result{js::ConfigOutcome::ScriptFailed, ""};
  std::optional<json::Value> value;  // the parsed metadata text, when the result is Ok
  std::string parseError;
  Clock::duration took{};
};

}  // namespace

struct MetadataPreparation::State {
  bundleContext ctx;
  std::vector<sourceEntry> entries;

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  bool built = false;      // the bundler run has answered
  bool again = false;      // ... but must be made again after the script pass
  bool final = false;      // this is that run: what it gives stands
  size_t scriptCount = 0;  // none when the run reported any error
  Clock::duration buildTook{};
  std::vector<Evaluation> evaluations;  // in source order, growing
};

namespace {

// The configuration bundler run, then each script's evaluation in source
// order. Neither touches the disk, the log or standard output.
void Prepare(MetadataPreparation::State& state) {
  const ConfigScriptsRequest request = MakeConfigScriptsRequest(state.ctx, state.entries);
  const auto pass_clock = Clock::now();
  esbuild::BuildResult result = esbuild::SharedClient().Build(request.options);
  const Clock::duration took = Clock::now() - pass_clock;
  // Made before the output folder's reset and beside the script pass, the
  // run gives what it would have given after them, unless it read something
  // in that folder or failed (it may have looked there for a file that was
  // not written yet, or lost its service to the script pass's failure). Such
  // a run is made again once they are done.
  const bool again = !state.final && (!result.errors.empty() ||
                                      ReadsOutputFolder(state.ctx, request.options, result));
  std::optional<std::vector<std::string>> scripts;
  if (!again) scripts = ConfigScriptsFrom(request, result);
  {
    std::lock_guard lock(state.mutex);
    state.built = true;
    state.again = again;
    state.scriptCount = scripts ? std::min(scripts->size(), state.entries.size()) : 0;
    state.buildTook = took;
  }
  state.changed.notify_all();
  if (!scripts) return;

  for (size_t i = 0; i < state.scriptCount; ++i) {
    const auto source_clock = Clock::now();
    Evaluation evaluation;
    evaluation.result = js::EvaluateConfig((*scripts)[i], SourceId(state.entries[i]));
    if (evaluation.result.outcome == js::ConfigOutcome::Ok) {
      evaluation.value = json::Parse(evaluation.result.text, &evaluation.parseError);
    }
    (*scripts)[i] = std::string();
    evaluation.took = Clock::now() - source_clock;
    {
      std::lock_guard lock(state.mutex);
      state.evaluations.push_back(std::move(evaluation));
    }
    state.changed.notify_all();
  }
}

// Numbered lines go to standard output and are flushed at once, so that in a
// combined stream each stands right before its source's completion log line.
void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Returns the metadata value when the source produced one.
std::optional<json::Value> Publish(const bundleContext& ctx, const sourceEntry& entry,
                                   const std::string& id, Evaluation& evaluation) {
  const js::ConfigResult& result = evaluation.result;
  switch (result.outcome) {
    case js::ConfigOutcome::ScriptFailed:
      PrintLine("1 err: " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::Skipped:
      PrintLine("skipped source " + id + ": " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::SerializeFailed:
      PrintLine("5 err: " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::Ok:
      break;
  }
  if (!evaluation.value) {
    // The engine's own serialiser produced the text, so this would be a fault
    // of ours; report it like a serialisation failure rather than publish it.
    PrintLine("5 err: " + evaluation.parseError + "\n");
    return std::nullopt;
  }
  const std::string out_dir = base::JoinPath({ctx.bundlesDir(), id});
  // Both failures are deliberately ignored: the source stays listed.
  (void)base::WriteFile(base::JoinPath({out_dir, "info.json"}), result.text);
  (void)copyStaticFolder(base::JoinPath({base::DirName(entry.scriptPath), "static"}),
                         base::JoinPath({out_dir, "static"}));
  return std::move(evaluation.value);
}

}  // namespace

MetadataPreparation::MetadataPreparation(const bundleContext& ctx,
                                         const std::vector<sourceEntry>& entries)
    : state_(std::make_unique<State>()) {
  state_->ctx = ctx;
  state_->entries = entries;
  thread_ = std::thread([state = state_.get()] { Prepare(*state); });
}

MetadataPreparation::~MetadataPreparation() {
  if (thread_.joinable()) thread_.join();
}

std::vector<json::Value> RunMetadataPass(MetadataPreparation& prepared) {
  MetadataPreparation::State& state = *prepared.state_;
  std::vector<json::Value> sources;
  bool again;
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.built; });
    again = state.again;
  }
  if (again) {
    prepared.thread_.join();
    state.built = false;
    state.final = true;
    state.evaluations.clear();
    Prepare(state);
  }

  Clock::duration build_took;
  size_t script_count;
  {
    std::lock_guard lock(state.mutex);
    build_took = state.buildTook;
    script_count = state.scriptCount;
  }
  base::Log("bundler: project transpiled: " + base::FormatDuration(build_took));

  for (size_t i = 0; i < script_count; ++i) {
    Evaluation evaluation;
    {
      std::unique_lock lock(state.mutex);
      state.changed.wait(lock, [&] { return state.evaluations.size() > i; });
      evaluation = std::move(state.evaluations[i]);
    }
    const auto publish_clock = Clock::now();
    const std::string id = SourceId(state.entries[i]);
    if (auto value = Publish(state.ctx, state.entries[i], id, evaluation)) {
      sources.push_back(std::move(*value));
    }
    base::Log("bundler: generated info for " + id + ": " +
              base::FormatDuration(evaluation.took + (Clock::now() - publish_clock)));
  }
  return sources;
}

}  // namespace bundler
