// What a rebuild inside `serve` asks of the file system: the stamps, folder
// listings, digests and reads of a rebuild after a one-line save, counted
// through the file probe the build state is given. Builds the project once
// (the first build of `serve`, after a build without a state to compare
// with), then rebuilds after nothing changed, everything (the console's
// `r`) and each edit.
//
//   bench_rebuild_probe <esbuild binary> <absolute project dir> <file to edit>...
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bundler/build_state.h"
#include "bundler/bundle.h"
#include "bundler/file_probe.h"
#include "cmd/program_tools.h"
#include "esbuild/client.h"
#include "esbuild_backend/esbuild_backend.h"
#include "js/config.h"

namespace {

class CountingProbe : public bundler::FileProbe {
 public:
  // The previous repository's removal stamps on a thread of its own.
  std::atomic<int> stamps{0};
  std::atomic<int> digests{0};
  std::atomic<int> lists{0};
  std::atomic<int> reads{0};

  bundler::FileStamp Stamp(const std::string& path, bool follow) override {
    ++stamps;
    return disk_.Stamp(path, follow);
  }
  std::optional<base::ContentDigest> Digest(const std::string& path) override {
    ++digests;
    return disk_.Digest(path);
  }
  std::optional<std::vector<bundler::FolderEntry>> List(const std::string& folder) override {
    ++lists;
    return disk_.List(folder);
  }
  std::optional<std::string> Read(const std::string& path) override {
    ++reads;
    return disk_.Read(path);
  }
  int64_t NowNs() override { return disk_.NowNs(); }

  void Reset() {
    stamps = 0;
    digests = 0;
    lists = 0;
    reads = 0;
  }

 private:
  bundler::FileProbe& disk_ = bundler::DiskProbe();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bench_rebuild_probe <esbuild binary> <absolute project dir> <file>...\n",
               stderr);
    return 2;
  }
  // As the program's main: a service that died is an EPIPE, not our end.
  ::signal(SIGPIPE, SIG_IGN);
  esbuild::Client client(argv[1]);
  esbuild_backend::EsbuildBackend backend(client);
  bundler::BuildTools tools;
  tools.bundler = &backend;
  tools.evaluate = [](std::string_view script, std::string_view source_id) {
    return cmd::FromInterpreter(js::EvaluateConfig(script, source_id));
  };
  tools.report.log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  tools.report.print = [](std::string_view) {};

  CountingProbe probe;
  bundler::BuildState state(probe);
  const auto build = [&](const char* what, bool cold = false) {
    probe.Reset();
    const auto start = std::chrono::steady_clock::now();
    const bundler::BundleResult result =
        bundler::Bundle(argv[2], "", tools, cold ? nullptr : &state);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %8.3f s  stamps %7d  listings %6d  digests %6d  reads %4d%s\n", what,
                seconds, probe.stamps.load(), probe.lists.load(), probe.digests.load(),
                probe.reads.load(),
                result.outcome == bundler::BundleResult::Outcome::kClean ? "" : "  (not clean)");
    if (!result.line.empty()) std::fprintf(stderr, "%s\n", result.line.c_str());
    std::fflush(stdout);
  };
  // Twice: the first one warms the page cache. A build without the state
  // rewrites every script, so none comes after the first with it.
  build("cold (no state)", true);
  build("cold (no state)", true);
  build("first build");
  build("nothing changed");
  state.Forget();
  build("full rebuild (r)");
  for (int i = 3; i < argc; ++i) {
    std::ofstream(argv[i], std::ios::app) << "// an edit\n";
    const std::string file = argv[i];
    build(("edit of " + file.substr(std::string(argv[2]).size() + 1)).c_str());
  }
  std::_Exit(0);
}
