#pragma once

// A bundler and a reporter for in-process tests of a build: the bundler
// gives, per entry, the output, the inputs and the errors a test chose, and
// writes the scripts of a run as a real one does; the reporter keeps every
// line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/status.h"
#include "bundler/backend.h"
#include "bundler/build_tools.h"
#include "bundler/config_result.h"

namespace testsupport {

// What bundling one entry gives.
struct FakeModule {
  std::string code;                           // the output's bytes
  std::vector<std::string> inputs;            // the files it reads besides the entry itself
  std::vector<bundler::BundlerError> errors;  // a run holding it fails with these
};

class FakeBackend : public bundler::Backend {
 public:
  // Per entry input path. An entry without a module bundles to a comment
  // naming it.
  std::map<std::string, FakeModule> modules;
  base::Status check = base::OkStatus();
  std::string identity = "fake bundler 1";
  // Every run fails as a bundler that died does, with this one text; with
  // `dies_after_runs`, only the runs after that many.
  std::string dies_with;
  int dies_after_runs = -1;
  // Where a run writes its scripts, as the real one writes them: one that
  // can't write fails as a whole, with the real one's text.
  bundler::Disk* disk = &bundler::RealDisk();

  base::Status Check() override { return check; }
  std::string Identity() override { return identity; }

  bundler::RunResult Run(const bundler::RunRequest& request) override {
    size_t made;
    {
      std::lock_guard lock(mutex_);
      runs_.push_back(request);
      made = runs_.size() - 1;
    }
    bundler::RunResult result;
    if (!dies_with.empty() &&
        (dies_after_runs < 0 || made >= static_cast<size_t>(dies_after_runs))) {
      result.bundler_failed = true;
      result.errors.push_back({dies_with, std::nullopt});
      return result;
    }
    // A file left out is not read, so its errors don't arise.
    const auto left_out = [&](const std::string& path) {
      return std::find(request.left_out.begin(), request.left_out.end(), path) !=
             request.left_out.end();
    };
    std::vector<bool> reads_left_out;
    for (const bundler::RunEntry& entry : request.entries) {
      const auto found = modules.find(entry.input);
      reads_left_out.push_back(false);
      if (found == modules.end()) continue;
      for (const std::string& input : found->second.inputs) {
        if (left_out(input)) reads_left_out.back() = true;
      }
      for (const bundler::BundlerError& error : found->second.errors) {
        if (error.location &&
            left_out(base::JoinPath({request.working_dir, error.location->file}))) {
          continue;
        }
        result.errors.push_back(error);
      }
    }
    // Like the real one, a failed run writes nothing.
    if (!result.errors.empty()) return result;
    if (!request.left_out.empty()) {
      result.reads_left_out = std::move(reads_left_out);
      return result;
    }
    if (request.graph) result.files.emplace();
    for (const bundler::RunEntry& entry : request.entries) {
      const auto found = modules.find(entry.input);
      const std::string code =
          found == modules.end() ? "/* " + entry.input + " */\n" : found->second.code;
      const std::string path = base::JoinPath({request.out_dir, entry.output_name + ".js"});
      if (request.kind == bundler::RunKind::kScripts) {
        base::Status written = disk->MakeFolders(base::DirName(path));
        if (written.ok()) written = disk->WriteFile(path, code);
        if (!written.ok()) {
          result.bundler_failed = true;
          result.errors = {{"Failed to write to output file: " + written.message(), std::nullopt}};
          result.files.reset();
          return result;
        }
      } else {
        result.outputs.push_back({path, code, ""});
      }
      if (request.graph) {
        bundler::ScriptFiles files;
        files.outputs.push_back(path);
        files.inputs.push_back(request.graph->Intern(entry.input));
        if (found != modules.end()) {
          for (const std::string& input : found->second.inputs) {
            files.inputs.push_back(request.graph->Intern(input));
          }
        }
        result.files->push_back(std::move(files));
      }
    }
    return result;
  }

  // Runs keep their order; the test's own errors come in the order it chose.
  std::vector<bundler::BundlerError> MergeRuns(
      std::vector<bundler::BundlerError> errors) const override {
    return errors;
  }

  std::vector<bundler::RunRequest> Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // How many runs of that kind were made, and over which entries (their
  // output names), run by run.
  std::vector<std::vector<std::string>> RunsOf(bundler::RunKind kind) {
    std::vector<std::vector<std::string>> names;
    for (const bundler::RunRequest& run : Runs()) {
      if (run.kind != kind) continue;
      names.emplace_back();
      for (const bundler::RunEntry& entry : run.entries) names.back().push_back(entry.output_name);
    }
    return names;
  }

 private:
  std::mutex mutex_;
  std::vector<bundler::RunRequest> runs_;
};

// Every line a build reported, in order: log lines as they are, numbered
// lines behind "out: ".
class RecordingReporter {
 public:
  bundler::Reporter reporter() {
    return {[this](std::string_view line) { Add(std::string(line)); },
            [this](std::string_view line) { Add("out: " + std::string(line)); }};
  }
  // The lines with durations (the text after the last ": " of a timed line)
  // masked.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void Add(std::string line) {
    for (const char* timed : {"bundler: project transpiled: ", "bundler: generated info for ",
                              "bundler: generated versioning file: "}) {
      if (line.starts_with(timed)) line = line.substr(0, line.rfind(": ")) + ": T";
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Build tools around a fake bundler: an evaluation gives the script's code as
// the metadata text, with the source's id added when it is an object (as the
// interpreter's serialisation keeps it only there), unless the code starts with
// "throw " (the rest is the error's text; one ending in " at <line>:<column>"
// has that place, as the interpreter's do, else none) or "lose " (the worker
// was lost, the rest says how).
inline bundler::BuildTools FakeTools(FakeBackend& backend, RecordingReporter& reporter) {
  bundler::BuildTools tools;
  tools.bundler = &backend;
  tools.evaluate = [](std::string_view script, std::string_view id) {
    if (script.starts_with("lose ")) {
      return bundler::ConfigResult{bundler::ConfigOutcome::kScriptFailed,
                                   std::string(script.substr(5)), 0, 0, true};
    }
    if (script.starts_with("throw ")) {
      bundler::ConfigResult failed{bundler::ConfigOutcome::kScriptFailed,
                                   std::string(script.substr(6))};
      std::smatch place;
      if (std::regex_search(failed.text, place, std::regex(" at ([0-9]+):([0-9]+)$"))) {
        failed.line = static_cast<uint32_t>(std::stoul(place[1]));
        failed.column = static_cast<uint32_t>(std::stoul(place[2]));
      }
      return failed;
    }
    std::string text(script);
    if (!text.starts_with("{")) return bundler::ConfigResult{bundler::ConfigOutcome::kOk, text};
    text.insert(text.size() - 1,
                std::string(text.size() > 2 ? "," : "") + "\"id\":\"" + std::string(id) + "\"");
    return bundler::ConfigResult{bundler::ConfigOutcome::kOk, text};
  };
  tools.report = reporter.reporter();
  return tools;
}

}  // namespace testsupport
