#include "bundler/metadata_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/duration.h"
#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "bundler/bundler_errors.h"
#include "bundler/config_result.h"
#include "bundler/config_scripts.h"
#include "bundler/export_warning.h"
#include "bundler/isolation.h"
#include "bundler/publish_summary.h"
#include "bundler/script_pass.h"
#include "bundler/source_map.h"
#include "bundler/static_copy.h"
#include "json/reader.h"

namespace bundler {

using Clock = std::chrono::steady_clock;

namespace {

// One source's handling, waiting to be published: either the reason its
// name was refused, or its evaluated configuration.
struct Evaluation {
  size_t index = 0;         // the source's place among the entries
  base::Status name_check;  // failed when the source's name was refused
  ConfigResult result{ConfigOutcome::kScriptFailed, ""};
  std::optional<json::Value> value;  // the parsed metadata text, when the result is Ok
  base::Status parsed;
  std::string script_path;  // the configuration script's output path and its map, for
  std::string map;          // a failure's place in the author's own file
  Clock::duration took{};
  ConfigMade made;
};

}  // namespace

struct MetadataPreparation::State {
  BuildTools tools;
  BundleContext ctx;
  std::vector<SourceEntry> entries;
  std::vector<base::Status> name_checks;
  std::vector<std::optional<std::string>> carried;  // per entry
  bool record_inputs = false;
  PathTable inputs;  // the configurations' inputs, when recorded: this thread's own

  // Set when the build ends without publishing (a fatal condition): the
  // evaluations still to come are not made.
  std::atomic<bool> abandoned{false};

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  bool built = false;                    // the bundler run has answered
  bool again = false;                    // ... but must be made again after the script pass
  bool final = false;                    // this is that run: what it gives stands
  size_t expected = 0;                   // how many evaluations will come
  std::vector<BundlerError> run_errors;  // the run's errors, for the log
  bool bundler_failed = false;           // ... which are the bundler's one text
  std::vector<std::string> lost;         // the bundler's texts when it failed while narrowing
  bool mismatched = false;               // a run without errors gave too few scripts
  Clock::duration build_took{};
  std::vector<Evaluation> evaluations;  // in source order, growing
};

namespace {

// The metadata text of an evaluation that gave one, as a value.
void ParseMetadata(Evaluation& evaluation) {
  json::Value value;
  evaluation.parsed = json::Parse(evaluation.result.text, &value);
  if (evaluation.parsed.ok()) evaluation.value = std::move(value);
}

// The configuration bundler run, then each script's evaluation in source
// order. Neither touches the disk, the log or standard output.
void Prepare(MetadataPreparation::State& state) {
  // The indices of the entries whose names were accepted and whose
  // configurations are bundled now (the others' metadata is carried).
  std::vector<size_t> accepted;
  size_t carried = 0;
  for (size_t i = 0; i < state.entries.size(); ++i) {
    if (!state.name_checks[i].ok()) continue;
    if (state.carried[i]) {
      ++carried;
    } else {
      accepted.push_back(i);
    }
  }
  // In batches, like the script pass, and for the same reason: the bundler
  // holds every output of a run (here with its map) until the run ends, and
  // a run over ten thousand configurations outgrows the machine. A batch
  // that fails is narrowed down, so that a mistake costs only the
  // configurations it belongs to.
  const auto pass_clock = Clock::now();
  std::vector<BundlerError> errors;
  std::vector<std::string> lost;
  bool bundler_failed = false;
  bool mismatched = false;
  // Per entry: its configuration script, when the run gave it.
  std::vector<std::optional<MemoryOutput>> scripts(state.entries.size());
  std::vector<std::optional<ScriptFiles>> files(state.entries.size());
  // A project without sources still makes its (empty) run; one whose every
  // configuration is carried makes none.
  const bool none_to_run = accepted.empty() && carried > 0;
  for (size_t first = 0; !none_to_run && (first < accepted.size() || first == 0);
       first += kScriptBatchSize) {
    const size_t last = std::min(accepted.size(), first + kScriptBatchSize);
    std::vector<SourceEntry> batch;
    for (size_t k = first; k < last; ++k) batch.push_back(state.entries[accepted[k]]);
    RunRequest request = ConfigRunRequest(state.ctx, batch);
    if (state.record_inputs) request.graph = &state.inputs;
    IsolatedBatch run = RunIsolated(*state.tools.bundler, request);
    if (run.bundler_failed) {
      errors = std::move(run.errors);
      bundler_failed = true;
      break;
    }
    for (BundlerError& error : run.errors) errors.push_back(std::move(error));
    if (!run.lost.ok()) lost.push_back(run.lost.message());
    // A run without errors gives one script per entry; anything else is a
    // fault of ours or of the bundler, reported after the run's errors.
    for (size_t k = 0; k < batch.size(); ++k) {
      if (!run.built[k]) continue;
      if (run.outputs[k].path.empty()) {
        mismatched = true;
        continue;
      }
      scripts[accepted[first + k]] = std::move(run.outputs[k]);
      files[accepted[first + k]] = std::move(run.files[k]);
    }
    if (last == accepted.size()) break;
  }
  if (accepted.size() > kScriptBatchSize && !bundler_failed) {
    errors = state.tools.bundler->MergeRuns(std::move(errors));
  }
  const Clock::duration took = Clock::now() - pass_clock;
  // The run reads nothing the build writes (the build writes beside the
  // output folder), so it can go on beside the script pass. If it lost its
  // bundler (perhaps to a script pass that failed the same way), it is made
  // again once the script pass is done.
  const bool again = !state.final && bundler_failed;
  // Refused sources are reported whatever the run gave; the others when it
  // gave their scripts.
  std::vector<size_t> handled;
  if (!again) {
    for (size_t i = 0; i < state.entries.size(); ++i) {
      if (!state.name_checks[i].ok() || scripts[i] || state.carried[i]) handled.push_back(i);
    }
  }
  {
    std::lock_guard lock(state.mutex);
    state.built = true;
    state.again = again;
    state.expected = handled.size();
    state.mismatched = mismatched;
    state.run_errors = std::move(errors);
    state.lost = std::move(lost);
    state.bundler_failed = bundler_failed;
    state.build_took = took;
  }
  state.changed.notify_all();
  if (again) return;

  for (size_t i : handled) {
    if (state.abandoned) return;
    const auto source_clock = Clock::now();
    Evaluation evaluation;
    evaluation.index = i;
    if (!state.name_checks[i].ok()) {
      evaluation.name_check = state.name_checks[i];
    } else if (state.carried[i]) {
      // Unchanged since the build that evaluated it: what it gave then is
      // what it gives.
      evaluation.result.outcome = ConfigOutcome::kOk;
      evaluation.result.text = *state.carried[i];
      ParseMetadata(evaluation);
      evaluation.made.carried = true;
    } else {
      MemoryOutput& script = *scripts[i];
      evaluation.result = state.tools.evaluate(script.code, SourceId(state.entries[i]));
      if (evaluation.result.outcome == ConfigOutcome::kOk) {
        ParseMetadata(evaluation);
      } else {
        evaluation.script_path = std::move(script.path);
        evaluation.map = std::move(script.map);
      }
      scripts[i].reset();
      if (files[i]) {
        std::vector<std::string>& inputs = evaluation.made.inputs.emplace();
        for (uint32_t id : files[i]->inputs) inputs.push_back(state.inputs.Path(id));
      }
    }
    if (evaluation.value) evaluation.made.metadata = evaluation.result.text;
    evaluation.took = Clock::now() - source_clock;
    {
      std::lock_guard lock(state.mutex);
      state.evaluations.push_back(std::move(evaluation));
    }
    state.changed.notify_all();
  }
}

// A numbered line, which may hold anything the author's code threw: one
// line of readable length, however long what was thrown.
void PrintLine(const Reporter& report, const std::string& line) {
  report.print(base::CutLine(base::EscapeControls(line)));
}

// An error's description with the place in the evaluated script replaced by
// the place in the author's file it came from, where the map tells it: the
// file relative to the base directory, its line and column. A description
// without a place (the serialiser's own errors, an evaluation whose process
// had to be ended) names the source's configuration file, so that the line
// says whose it is.
std::string WithOriginalPlace(const std::string& working_dir, const SourceEntry& entry,
                              const Evaluation& evaluation) {
  const ConfigResult& result = evaluation.result;
  if (result.line == 0) {
    return result.text + " at " +
           base::RelativePath(base::JoinPath({base::DirName(entry.script_path), "qmconfig.ts"}),
                              working_dir);
  }
  if (evaluation.map.empty()) return result.text;
  const std::string generated =
      " at " + std::to_string(result.line) + ":" + std::to_string(result.column);
  const std::string& text = result.text;
  if (!text.ends_with(generated)) return text;
  const auto place = MapToOriginal(evaluation.map, result.line, result.column);
  if (!place) return text;
  const std::string file = base::RelativePath(
      base::JoinPath({base::DirName(evaluation.script_path), place->source}), working_dir);
  return text.substr(0, text.size() - generated.size()) + " at " + file + ":" +
         std::to_string(place->line) + ":" + std::to_string(place->column);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

struct Published {
  std::optional<json::Value> value;  // when the source produced its metadata
  bool ok = true;                    // ... and every output of it was written
  base::Status disk_failure;         // a write of the disk's failed
  std::string why = {};              // without metadata: why, as the numbered line said
};

Published Publish(const BundleContext& ctx, const Reporter& report, Disk& disk,
                  const SourceEntry& entry, const std::string& id, Evaluation& evaluation,
                  bool script_written) {
  if (!evaluation.name_check.ok()) {
    PrintLine(report, "skipped source " + id + ": " + evaluation.name_check.message());
    return {std::nullopt, false, {}, evaluation.name_check.message()};
  }
  const ConfigResult& result = evaluation.result;
  const std::string working_dir = ctx.WorkingDir();
  switch (result.outcome) {
    case ConfigOutcome::kScriptFailed: {
      std::string why = WithOriginalPlace(working_dir, entry, evaluation);
      PrintLine(report, "1 err: " + why);
      return {std::nullopt, false, {}, std::move(why)};
    }
    case ConfigOutcome::kSkipped:
      PrintLine(report, "skipped source " + id + ": " + result.text);
      return {std::nullopt, false, {}, result.text};
    case ConfigOutcome::kSerializeFailed: {
      std::string why = WithOriginalPlace(working_dir, entry, evaluation);
      PrintLine(report, "5 err: " + why);
      return {std::nullopt, false, {}, std::move(why)};
    }
    case ConfigOutcome::kOk:
      break;
  }
  if (!evaluation.value) {
    // The engine's own serialiser produced the text, so this would be a fault
    // of ours; report it like a serialisation failure rather than publish it.
    PrintLine(report, "5 err: " + evaluation.parsed.message());
    return {std::nullopt, false, {}, evaluation.parsed.message()};
  }
  // A source without its script is not published: the app would install a
  // source that can't run. Its script's errors have been reported.
  if (!script_written) return {std::nullopt, false, {}};
  Published published{std::move(evaluation.value), true, {}};
  const std::string out_dir = base::JoinPath({ctx.StagingDir(), id});
  if (base::Status written = disk.WriteFile(base::JoinPath({out_dir, "info.json"}), result.text);
      !written.ok()) {
    report.log("bundler: " + base::EscapeControls(written.message()));
    return {std::nullopt, false, written};
  }
  const std::string static_from = base::JoinPath({base::DirName(entry.script_path), "static"});
  // A source without a static folder has nothing to copy; any other failure
  // leaves the copy short.
  const bool has_static = Exists(static_from);
  bool disk_failed = false;
  if (base::Status copied =
          CopyStaticFolder(static_from, base::JoinPath({out_dir, "static"}), disk, &disk_failed);
      !copied.ok() && has_static) {
    published.ok = false;
    if (disk_failed) published.disk_failure = copied;
    report.log("bundler: static folder of " + base::EscapeControls(id) +
               " copied only in part: " + base::EscapeControls(copied.message()));
  }
  return published;
}

}  // namespace

MetadataPreparation::MetadataPreparation(const BundleContext& ctx,
                                         const std::vector<SourceEntry>& entries,
                                         const std::vector<base::Status>& name_checks,
                                         const BuildTools& tools,
                                         std::vector<std::optional<std::string>> carried,
                                         bool record_inputs)
    : state_(std::make_unique<State>()) {
  state_->tools = tools;
  state_->ctx = ctx;
  state_->entries = entries;
  state_->name_checks = name_checks;
  state_->name_checks.resize(entries.size());
  state_->carried = std::move(carried);
  state_->carried.resize(entries.size());
  state_->record_inputs = record_inputs;
  thread_ = std::thread([state = state_.get()] { Prepare(*state); });
}

MetadataPreparation::~MetadataPreparation() {
  state_->abandoned = true;
  if (thread_.joinable()) thread_.join();
}

MetadataPassResult RunMetadataPass(MetadataPreparation& prepared,
                                   const std::vector<bool>& script_written,
                                   std::vector<std::string> hinted) {
  MetadataPreparation::State& state = *prepared.state_;
  MetadataPassResult pass;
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
  size_t expected;
  {
    std::lock_guard lock(state.mutex);
    build_took = state.build_took;
    expected = state.expected;
    if (state.bundler_failed || state.mismatched || !state.run_errors.empty() ||
        !state.lost.empty()) {
      pass.ok = false;
    }
    // Sources the lost bundler never got to are no mistake of theirs.
    if (state.bundler_failed) {
      pass.broken = base::Status::Error(state.run_errors.empty() ? "the bundler failed"
                                                                 : state.run_errors.front().text);
    } else if (!state.lost.empty()) {
      pass.broken = base::Status::Error(state.lost.front());
    }
  }
  const Reporter& report = state.tools.report;
  LogBundlerErrors(report, state.run_errors, state.bundler_failed, &hinted);
  for (const std::string& text : state.lost) report.log("bundler: " + base::EscapeControls(text));
  if (state.mismatched) {
    // A run without errors gives one script per entry; anything else would be
    // a fault of ours or of the bundler, and must not pass unnoticed.
    report.log("bundler: the configuration run did not give one script per source");
  }
  report.log("bundler: project transpiled: " + base::FormatDuration(build_took));
  pass.configs.resize(state.entries.size());
  pass.failures.resize(state.entries.size());
  std::vector<bool> evaluated_for(state.entries.size(), false);

  // Evaluations made now, and those the worker was lost for.
  size_t evaluated = 0;
  std::optional<std::string> worker_lost;
  for (size_t k = 0; k < expected; ++k) {
    Evaluation evaluation;
    {
      std::unique_lock lock(state.mutex);
      state.changed.wait(lock, [&] { return state.evaluations.size() > k; });
      evaluation = std::move(state.evaluations[k]);
    }
    const auto publish_clock = Clock::now();
    const SourceEntry& entry = state.entries[evaluation.index];
    const std::string id = SourceId(entry);
    if (evaluation.name_check.ok() && !evaluation.made.carried) {
      if (evaluated++ == 0 && evaluation.result.worker_lost) worker_lost = evaluation.result.text;
      if (!evaluation.result.worker_lost) worker_lost.reset();
    }
    pass.configs[evaluation.index] = std::move(evaluation.made);
    evaluated_for[evaluation.index] = true;
    const std::optional<std::string> warning =
        evaluation.value ? ExportWarning(*evaluation.value) : std::nullopt;
    Published published = Publish(state.ctx, report, *state.tools.disk, entry, id, evaluation,
                                  script_written[evaluation.index]);
    if (published.value) pass.sources.push_back(std::move(*published.value));
    if (!published.ok) pass.ok = false;
    if (!published.disk_failure.ok() && pass.broken.ok()) pass.broken = published.disk_failure;
    pass.failures[evaluation.index] = std::move(published.why);
    if (warning) {
      const std::string config = base::JoinPath({base::DirName(entry.script_path), "qmconfig.ts"});
      report.log("bundler: warning: " +
                 base::EscapeControls(base::RelativePath(config, state.ctx.WorkingDir())) + ": " +
                 *warning);
    }
    report.log("bundler: generated info for " + base::EscapeControls(id) + ": " +
               base::FormatDuration(evaluation.took + (Clock::now() - publish_clock)));
  }
  // One source's evaluation may end its worker; a worker lost for every
  // source is the machinery's failure, and would publish a repository
  // without sources.
  if (worker_lost && pass.broken.ok()) pass.broken = base::Status::Error(*worker_lost);
  // The sources the configuration run gave no script for.
  for (size_t i = 0; i < state.entries.size(); ++i) {
    if (evaluated_for[i]) continue;
    pass.failures[i] =
        state.run_errors.empty()
            ? "the configuration run gave no script for it"
            : FailurePlace(state.run_errors, state.ctx.WorkingDir(), state.entries, i);
  }
  return pass;
}

}  // namespace bundler
