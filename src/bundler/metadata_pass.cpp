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
#include "bundler/batches.h"
#include "bundler/bundler_errors.h"
#include "bundler/config_result.h"
#include "bundler/config_scripts.h"
#include "bundler/export_warning.h"
#include "bundler/isolation.h"
#include "bundler/publish_summary.h"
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
  // This thread's own copy, as discovery and the rebuild plan made it.
  std::vector<SourceBuild> sources;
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

// What the configuration bundler run gave, per source.
struct ConfigRuns {
  BatchedRuns runs;
  bool mismatched = false;
  std::vector<std::optional<MemoryOutput>> scripts;  // its configuration script, when given
  std::vector<std::optional<ScriptFiles>> files;     // ... and what it was made of, when told
  Clock::duration took{};
};

// In batches, like the script pass, and for the same reason: the bundler
// holds every output of a run (here with its map) until the run ends, and a
// run over ten thousand configurations outgrows the machine. A batch that
// fails is narrowed down, so that a mistake costs only the configurations it
// belongs to.
ConfigRuns RunConfigurations(MetadataPreparation::State& state) {
  const std::vector<SourceBuild>& sources = state.sources;
  // The sources whose names were accepted and whose configurations are
  // bundled now (the others' metadata is carried).
  std::vector<size_t> to_run;
  bool carried_any = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!sources[i].Buildable()) continue;
    carried_any = carried_any || sources[i].carried_metadata.has_value();
    if (!sources[i].carried_metadata) to_run.push_back(i);
  }
  const auto pass_clock = Clock::now();
  ConfigRuns made;
  made.scripts.resize(sources.size());
  made.files.resize(sources.size());
  const auto request = [&](const std::vector<size_t>& batch) {
    std::vector<SourceEntry> entries;
    for (size_t i : batch) entries.push_back(sources[i].entry);
    RunRequest run = ConfigRunRequest(state.ctx, entries);
    if (state.record_inputs) run.graph = &state.inputs;
    return run;
  };
  const auto take = [&](const std::vector<size_t>& batch, IsolatedBatch& run) {
    // A run without errors gives one script per entry; anything else is a
    // fault of ours or of the bundler, reported after the run's errors.
    for (size_t k = 0; k < batch.size(); ++k) {
      if (!run.built[k]) continue;
      if (run.outputs[k].path.empty()) {
        made.mismatched = true;
        continue;
      }
      made.scripts[batch[k]] = std::move(run.outputs[k]);
      made.files[batch[k]] = std::move(run.files[k]);
    }
  };
  made.runs = RunBatches(*state.tools.bundler, Batches(to_run, carried_any), request, take,
                         /*stop_when_lost=*/false);
  made.took = Clock::now() - pass_clock;
  return made;
}

// One source's evaluation, or what stands for it: its refused name, or the
// metadata a previous build's evaluation gave.
Evaluation Evaluate(MetadataPreparation::State& state, size_t i, ConfigRuns& made) {
  const SourceBuild& source = state.sources[i];
  const auto source_clock = Clock::now();
  Evaluation evaluation;
  evaluation.index = i;
  if (!source.Buildable()) {
    evaluation.name_check = source.name_check;
  } else if (source.carried_metadata) {
    // Unchanged since the build that evaluated it: what it gave then is
    // what it gives.
    evaluation.result.outcome = ConfigOutcome::kOk;
    evaluation.result.text = *source.carried_metadata;
    ParseMetadata(evaluation);
    evaluation.made.carried = true;
  } else {
    MemoryOutput& script = *made.scripts[i];
    evaluation.result = state.tools.evaluate(script.code, source.id);
    if (evaluation.result.outcome == ConfigOutcome::kOk) {
      ParseMetadata(evaluation);
    } else {
      evaluation.script_path = std::move(script.path);
      evaluation.map = std::move(script.map);
    }
    made.scripts[i].reset();
    if (made.files[i]) {
      std::vector<std::string>& inputs = evaluation.made.inputs.emplace();
      for (uint32_t id : made.files[i]->inputs) inputs.push_back(state.inputs.Path(id));
    }
  }
  if (evaluation.value) evaluation.made.metadata = evaluation.result.text;
  evaluation.took = Clock::now() - source_clock;
  return evaluation;
}

// The configuration bundler run, then each script's evaluation in source
// order. Neither touches the disk, the log or standard output.
void Prepare(MetadataPreparation::State& state) {
  ConfigRuns made = RunConfigurations(state);
  // The run reads nothing the build writes (the build writes beside the
  // output folder), so it can go on beside the script pass. If it lost its
  // bundler (perhaps to a script pass that failed the same way), it is made
  // again once the script pass is done.
  const bool again = !state.final && made.runs.bundler_failed;
  // Refused sources are reported whatever the run gave; the others when it
  // gave their scripts.
  std::vector<size_t> handled;
  if (!again) {
    for (size_t i = 0; i < state.sources.size(); ++i) {
      const SourceBuild& source = state.sources[i];
      if (!source.Buildable() || made.scripts[i] || source.carried_metadata) handled.push_back(i);
    }
  }
  {
    std::lock_guard lock(state.mutex);
    state.built = true;
    state.again = again;
    state.expected = handled.size();
    state.mismatched = made.mismatched;
    state.run_errors = std::move(made.runs.errors);
    state.lost = std::move(made.runs.lost);
    state.bundler_failed = made.runs.bundler_failed;
    state.build_took = made.took;
  }
  state.changed.notify_all();
  if (again) return;

  for (size_t i : handled) {
    if (state.abandoned) return;
    Evaluation evaluation = Evaluate(state, i, made);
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

// Not known to be missing: a folder that can't be looked at (no permission)
// is copied, so that its failure is reported, not taken for no folder.
bool MayExist(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Publishes one source's evaluation: its numbered line when it gave no
// metadata (the reason kept in source.config_failure), else its info.json
// and its static folder (source.static_whole). The metadata, when it is
// published; a write of the disk's that failed in `*disk_failure`.
std::optional<json::Value> Publish(const BundleContext& ctx, const Reporter& report, Disk& disk,
                                   SourceBuild& source, Evaluation& evaluation,
                                   base::Status* disk_failure) {
  const std::string& id = source.id;
  const auto failed = [&](const std::string& line, std::string why) {
    PrintLine(report, line);
    source.config_failure = std::move(why);
    return std::nullopt;
  };
  if (!evaluation.name_check.ok()) {
    return failed("skipped source " + id + ": " + evaluation.name_check.message(),
                  evaluation.name_check.message());
  }
  const ConfigResult& result = evaluation.result;
  const std::string working_dir = ctx.WorkingDir();
  switch (result.outcome) {
    case ConfigOutcome::kScriptFailed: {
      std::string why = WithOriginalPlace(working_dir, source.entry, evaluation);
      return failed("1 err: " + why, why);
    }
    case ConfigOutcome::kSkipped:
      return failed("skipped source " + id + ": " + result.text, result.text);
    case ConfigOutcome::kSerializeFailed: {
      std::string why = WithOriginalPlace(working_dir, source.entry, evaluation);
      return failed("5 err: " + why, why);
    }
    case ConfigOutcome::kOk:
      break;
  }
  if (!evaluation.value) {
    // The engine's own serialiser produced the text, so this would be a fault
    // of ours; report it like a serialisation failure rather than publish it.
    return failed("5 err: " + evaluation.parsed.message(), evaluation.parsed.message());
  }
  // A source without its script is not published: the app would install a
  // source that can't run. Its script's errors have been reported.
  if (!source.ScriptWritten()) return std::nullopt;
  const std::string out_dir = base::JoinPath({ctx.StagingDir(), id});
  if (base::Status written = disk.WriteFile(base::JoinPath({out_dir, "info.json"}), result.text);
      !written.ok()) {
    report.log("bundler: " + base::EscapeControls(written.message()));
    *disk_failure = written;
    return std::nullopt;
  }
  const std::string static_from =
      base::JoinPath({base::DirName(source.entry.script_path), "static"});
  // A source without a static folder has nothing to copy; any other failure
  // leaves the copy short.
  const bool has_static = MayExist(static_from);
  bool disk_failed = false;
  if (base::Status copied =
          CopyStaticFolder(static_from, base::JoinPath({out_dir, "static"}), disk, &disk_failed);
      !copied.ok() && has_static) {
    source.static_whole = false;
    if (disk_failed) *disk_failure = copied;
    report.log("bundler: static folder of " + base::EscapeControls(id) +
               " copied only in part: " + base::EscapeControls(copied.message()));
  }
  return std::move(evaluation.value);
}

// The configuration run's outcome, for the log: its errors, the texts of a
// bundler lost while narrowing, a run that gave too few scripts. How many
// evaluations will come.
size_t ReportRun(MetadataPreparation::State& state, std::vector<std::string>& hinted,
                 MetadataPassResult& pass) {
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
  return expected;
}

// One source's evaluation published, with its warning and its timing line.
void PublishOne(MetadataPreparation::State& state, SourceBuild& source, Evaluation& evaluation,
                MetadataPassResult& pass) {
  const auto publish_clock = Clock::now();
  const Reporter& report = state.tools.report;
  source.config = std::move(evaluation.made);
  const std::optional<std::string> warning =
      evaluation.value ? ExportWarning(*evaluation.value) : std::nullopt;
  base::Status disk_failure;
  std::optional<json::Value> published =
      Publish(state.ctx, report, *state.tools.disk, source, evaluation, &disk_failure);
  source.published = published.has_value();
  if (published) pass.sources.push_back(std::move(*published));
  if (!source.published || !source.static_whole) pass.ok = false;
  if (!disk_failure.ok() && pass.broken.ok()) pass.broken = disk_failure;
  if (warning) {
    const std::string config =
        base::JoinPath({base::DirName(source.entry.script_path), "qmconfig.ts"});
    report.log("bundler: warning: " +
               base::EscapeControls(base::RelativePath(config, state.ctx.WorkingDir())) + ": " +
               *warning);
  }
  report.log("bundler: generated info for " + base::EscapeControls(source.id) + ": " +
             base::FormatDuration(evaluation.took + (Clock::now() - publish_clock)));
}

}  // namespace

MetadataPreparation::MetadataPreparation(const BundleContext& ctx,
                                         const std::vector<SourceBuild>& sources,
                                         const BuildTools& tools, bool record_inputs)
    : state_(std::make_unique<State>()) {
  state_->tools = tools;
  state_->ctx = ctx;
  state_->sources = sources;
  state_->record_inputs = record_inputs;
  thread_ = std::thread([state = state_.get()] { Prepare(*state); });
}

MetadataPreparation::~MetadataPreparation() {
  state_->abandoned = true;
  if (thread_.joinable()) thread_.join();
}

MetadataPassResult RunMetadataPass(MetadataPreparation& prepared, std::vector<SourceBuild>& sources,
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
  const size_t expected = ReportRun(state, hinted, pass);
  std::vector<bool> evaluated_for(sources.size(), false);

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
    if (evaluation.name_check.ok() && !evaluation.made.carried) {
      if (evaluated++ == 0 && evaluation.result.worker_lost) worker_lost = evaluation.result.text;
      if (!evaluation.result.worker_lost) worker_lost.reset();
    }
    evaluated_for[evaluation.index] = true;
    PublishOne(state, sources[evaluation.index], evaluation, pass);
  }
  // One source's evaluation may end its worker; a worker lost for every
  // source is the machinery's failure, and would publish a repository
  // without sources.
  if (worker_lost && pass.broken.ok()) pass.broken = base::Status::Error(*worker_lost);
  // The sources the configuration run gave no script for.
  std::vector<SourceEntry> entries;
  for (const SourceBuild& source : sources) entries.push_back(source.entry);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (evaluated_for[i]) continue;
    sources[i].config_failure =
        state.run_errors.empty()
            ? "the configuration run gave no script for it"
            : FailurePlace(state.run_errors, state.ctx.WorkingDir(), entries, i);
  }
  return pass;
}

}  // namespace bundler
