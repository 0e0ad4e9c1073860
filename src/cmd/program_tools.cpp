#include "cmd/program_tools.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/exit.h"
#include "base/log.h"
#include "esbuild/client.h"
#include "esbuild_backend/esbuild_backend.h"
#include "js/config_worker.h"

namespace cmd {

bundler::BuildTools ProgramBuildTools() {
  // Like the client it drives, made on first use and never destroyed: a
  // build may still run on another thread while the program exits.
  static esbuild_backend::EsbuildBackend& backend =
      *new esbuild_backend::EsbuildBackend(esbuild::SharedClient());
  bundler::BuildTools tools;
  tools.bundler = &backend;
  // Configurations run in a helper process of the program's own, under
  // the system's limits; it readies itself while the bundler runs.
  js::StartConfigWorker();
  tools.evaluate = [](std::string_view script, std::string_view source_id) {
    return FromInterpreter(js::EvaluateConfigInWorker(script, source_id));
  };
  tools.report.log = [](std::string_view line) { base::Log(line); };
  // Only on request: every serve begins with a full build, and the log of a
  // build stays what it was without it.
  const char* explain = std::getenv("QM_EXPLAIN");
  tools.explain = explain && std::string_view(explain) == "1";
  // Numbered lines are flushed at once, so that in a combined stream each
  // stands right before its source's completion log line.
  tools.report.print = [](std::string_view line) {
    const std::string out = std::string(line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };
  return tools;
}

bundler::ConfigResult FromInterpreter(js::ConfigResult result) {
  bundler::ConfigOutcome outcome = bundler::ConfigOutcome::kScriptFailed;
  switch (result.outcome) {
    case js::ConfigOutcome::kOk:
      outcome = bundler::ConfigOutcome::kOk;
      break;
    case js::ConfigOutcome::kScriptFailed:
      outcome = bundler::ConfigOutcome::kScriptFailed;
      break;
    case js::ConfigOutcome::kSkipped:
      outcome = bundler::ConfigOutcome::kSkipped;
      break;
    case js::ConfigOutcome::kSerializeFailed:
      outcome = bundler::ConfigOutcome::kSerializeFailed;
      break;
  }
  return {outcome, std::move(result.text), result.line, result.column, result.worker_lost};
}

bool EndIfFatal(const bundler::BundleResult& result) {
  using Outcome = bundler::BundleResult::Outcome;
  switch (result.outcome) {
    case Outcome::kClean:
      return true;
    case Outcome::kReported:
      return false;
    case Outcome::kFatal:
    case Outcome::kBundlerUnusable:
    case Outcome::kNotPublished:
      base::Fatal(result.line);
  }
  return false;
}

}  // namespace cmd
