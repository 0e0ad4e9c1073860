#include "cmd/serve_loop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "base/exit.h"
#include "base/log.h"
#include "base/path.h"
#include "bundler/build_state.h"
#include "bundler/build_tools.h"
#include "bundler/bundle.h"
#include "bundler/context.h"
#include "cmd/console.h"
#include "server/server.h"
#include "watch/watcher.h"

namespace cmd {

namespace {

constexpr std::chrono::milliseconds kPollPause{300};
const char kWatchPattern[] = R"(\.(ts|js|json)$)";

}  // namespace

void Serve(const cli::Command& command, const std::vector<std::string>&) {
  const bundler::BundlerConfiguration config{command.String("folder")};
  const bundler::BundleContext ctx{command.String("cwd"), &config};
  const std::string served_folder = ctx.BundlesDir();

  // Every build, whoever asks for it, holds this lock from start to end: each
  // one deletes the output folder the other would be writing.
  static std::mutex build_lock;
  // Set by a stop: a build that was waiting for the lock then does not start.
  static std::atomic<bool> stopping{false};
  // A failed build is reported and the server goes on with whatever it
  // left; only the first build, which nothing is served from yet, ends the
  // program when the bundler can't be used at all.
  // What each build leaves for the next, so that a save bundles again only
  // the scripts it touched. Used under build_lock only.
  static bundler::BuildState build_state;
  const bundler::BuildTools tools = bundler::ProgramBuildTools();
  const auto run_build = [&command, &tools](bundler::UnusableBundler unusable, bool full) {
    std::lock_guard<std::mutex> hold(build_lock);
    if (stopping) return;
    if (full) build_state.Forget();
    bundler::Bundle(command.String("cwd"), command.String("folder"), tools, unusable, &build_state);
  };
  // The console's rebuild is always a full one: it is how the author asks
  // for a build that trusts nothing from the last one.
  const auto rebuild = [run_build] { run_build(bundler::UnusableBundler::kSkipBuild, true); };
  const auto rebuild_changed = [run_build] {
    run_build(bundler::UnusableBundler::kSkipBuild, false);
  };

  // The port is taken before the first build: when it cannot be, the program
  // ends here, before that build has deleted or written anything.
  server::ServerContext server_context = server::RunServer(served_folder);
  server::ListeningPort(server_context);
  run_build(bundler::UnusableBundler::kFatal, true);

  // The poller and the event loop run until the process ends, so the watcher
  // they share is never destroyed.
  static watch::Watcher* watcher = new watch::Watcher();
  watcher->SetMaxEvents(1);
  watcher->FilterModifyOnly();
  watcher->AddNameFilter(std::regex(kWatchPattern));

  std::thread([rebuild_changed] {
    for (;;) {
      watch::Handoff handoff = watcher->Next();
      switch (handoff.kind) {
        case watch::Handoff::Kind::kClosed:
          return;
        case watch::Handoff::Kind::kError:
          base::Fatal(handoff.error);
        case watch::Handoff::Kind::kEvent:
          if (stopping) break;
          base::Log("watcher: typescript files changed");
          rebuild_changed();
          break;
      }
    }
  }).detach();

  std::error_code ec;
  const std::string working_folder = std::filesystem::current_path(ec).string();
  if (base::Status added = watcher->AddFolder(ec ? "." : working_folder); !added.ok()) {
    base::Fatal(added.message());
  }
  if (base::Status added = watcher->AddRecursive(base::AbsolutePath(ctx.SrcDir())); !added.ok()) {
    base::Fatal(added.message());
  }

  std::thread([] {
    if (base::Status polling = watcher->Start(kPollPause); !polling.ok()) {
      base::Fatal(polling.message());
    }
  }).detach();

  base::Log("serve: r = restart; s = stop;");
  RunConsoleLoop(STDIN_FILENO, rebuild);

  // Taking the lock waits for a running build and keeps any later one from
  // starting; it is never released, since the process ends here.
  stopping = true;
  build_lock.lock();
  server::ShutdownServer(server_context);
  // The poller and the event loop are still running: end the process now
  // rather than let static objects be destroyed under them.
  base::Exit(0);
}

}  // namespace cmd
