// The floor of the build benchmarks: the two bundler runs of one build, the
// same requests `quillmere-cli bundle` sends through the same client, side by
// side as the build has them, and nothing else: no output folder reset, no
// evaluation, no copying, no index. No build can take less time than this.
//
//   bench_floor <esbuild binary> <absolute project dir> [script batch size]
//
// The batch size defaults to the build's own; others are for choosing it.
// The script pass injects <project>/bundles/shims.js, so the output folder
// and the shim module must be there; they are written when missing, and the
// scripts go to <project>/.bundles.build.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "base/file.h"
#include "base/path.h"
#include "bundler/config_scripts.h"
#include "bundler/context.h"
#include "bundler/script_pass.h"
#include "esbuild/client.h"
#include "esbuild_backend/esbuild_backend.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: bench_floor <esbuild binary> <absolute project dir> [batch size]\n", stderr);
    return 2;
  }
  // As the program's main: a service that died is an EPIPE, not our end.
  ::signal(SIGPIPE, SIG_IGN);
  const size_t batch_size =
      argc == 4 ? std::strtoul(argv[3], nullptr, 10) : bundler::kScriptBatchSize;
  if (batch_size == 0) {
    std::fputs("bench_floor: the batch size must be a positive number\n", stderr);
    return 2;
  }
  const bundler::BundlerConfiguration config{""};
  const bundler::BundleContext ctx{argv[2], &config};
  std::vector<bundler::SourceEntry> entries;
  if (base::Status listed = ctx.EntryPoints(&entries); !listed.ok()) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", ctx.SrcDir().c_str(), listed.message().c_str());
    return 1;
  }
  const std::string shims = base::JoinPath({ctx.BundlesDir(), "shims.js"});
  // The scripts are written where a build writes them, beside the output folder.
  ::mkdir(ctx.StagingDir().c_str(), 0777);
  struct stat st {};
  if (::stat(shims.c_str(), &st) != 0) {
    ::mkdir(ctx.BundlesDir().c_str(), 0777);
    if (base::Status written = base::WriteFile(shims, assets::ShimsJS()); !written.ok()) {
      std::fprintf(stderr, "bench_floor: %s\n", written.message().c_str());
      return 1;
    }
  }

  esbuild::Client client(argv[1]);
  esbuild_backend::EsbuildBackend backend(client);
  bundler::RunResult config_result;
  std::thread config_thread([&] {
    config_result = backend.Run(bundler::ConfigRunRequest(ctx, entries));
  });
  // The script pass's batches, one after another, as the build runs them.
  std::vector<bundler::BundlerError> script_errors;
  std::vector<size_t> places(entries.size());
  for (size_t i = 0; i < places.size(); ++i) places[i] = i;
  for (const std::vector<size_t>& batch : bundler::Batches(places, false, batch_size)) {
    std::vector<bundler::SourceEntry> run;
    for (size_t i : batch) run.push_back(entries[i]);
    bundler::RunResult result = backend.Run(bundler::ScriptRunRequest(ctx, run));
    script_errors.insert(script_errors.end(), result.errors.begin(), result.errors.end());
  }
  config_thread.join();

  if (!script_errors.empty() || !config_result.errors.empty() ||
      config_result.outputs.size() != entries.size()) {
    std::fputs("bench_floor: the project did not build\n", stderr);
    for (const auto& error : script_errors) std::fprintf(stderr, "%s\n", error.text.c_str());
    for (const auto& error : config_result.errors) std::fprintf(stderr, "%s\n", error.text.c_str());
    return 1;
  }
  // Like the program, leave at once: the service ends when its input closes.
  std::fflush(stdout);
  std::_Exit(0);
}
