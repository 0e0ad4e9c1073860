// The floor of the build benchmarks: the two bundler runs of one build, the
// same requests `quillmere-cli bundle` sends through the same client, side by
// side as the build has them, and nothing else: no output folder reset, no
// evaluation, no copying, no index. No build can take less time than this.
//
//   bench_floor <esbuild binary> <absolute project dir>
//
// The script pass injects <project>/bundles/shims.js, so the output folder
// and the shim module must be there; they are written when missing.
#include <sys/stat.h>

#include <cstdio>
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

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_floor <esbuild binary> <absolute project dir>\n", stderr);
    return 2;
  }
  const bundler::BundlerConfiguration config{""};
  const bundler::bundleContext ctx{argv[2], &config};
  std::vector<bundler::sourceEntry> entries;
  std::string error;
  if (!ctx.entryPoints(entries, error)) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", ctx.srcDir().c_str(), error.c_str());
    return 1;
  }
  const std::string shims = base::JoinPath({ctx.bundlesDir(), "shims.js"});
  struct stat st {};
  if (::stat(shims.c_str(), &st) != 0) {
    ::mkdir(ctx.bundlesDir().c_str(), 0777);
    if (auto failed = base::WriteFile(shims, assets::ShimsJS())) {
      std::fprintf(stderr, "bench_floor: %s\n", failed->c_str());
      return 1;
    }
  }

  esbuild::Client client(argv[1]);
  const bundler::ConfigScriptsRequest config_request =
      bundler::MakeConfigScriptsRequest(ctx, entries);
  esbuild::BuildResult config_result;
  std::thread config_thread([&] { config_result = client.Build(config_request.options); });
  esbuild::BuildResult script_result = client.Build(bundler::ScriptPassOptions(ctx, entries));
  config_thread.join();

  const auto scripts = bundler::ConfigScriptsFrom(config_request, config_result);
  if (!script_result.errors.empty() || !scripts || scripts->size() != entries.size()) {
    std::fputs("bench_floor: the project did not build\n", stderr);
    for (const auto& error : script_result.errors) std::fprintf(stderr, "%s\n", error.text.c_str());
    for (const auto& error : config_result.errors) std::fprintf(stderr, "%s\n", error.text.c_str());
    return 1;
  }
  // Like the program, leave at once: the service ends when its input closes.
  std::fflush(stdout);
  std::_Exit(0);
}
