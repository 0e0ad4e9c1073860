#include "cmd/serve_loop.h"

#include <unistd.h>

#include <regex>
#include <utility>

#include "base/exit.h"
#include "base/io.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/status.h"
#include "bundler/build_state.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "cmd/console.h"
#include "cmd/program_tools.h"
#include "cmd/qr_code.h"

namespace cmd {

namespace {

const char kWatchPattern[] = R"(\.(ts|js|json)$)";

// After the ready line, so that everything up to it reads as it always has.
void LogReachableUrls(const ServeLoopOptions& options, uint16_t port) {
  // The server listens on every local address, so this machine's own name
  // always reaches it, whatever the network gives.
  base::Log("serve: reachable at " + server::RootUrl("localhost", port));
  std::vector<std::string> addresses;
  if (base::Status listed = options.list_addresses(&addresses); !listed.ok()) {
    base::Log("serve: " + base::EscapeControls(listed.message()));
    return;
  }
  for (const std::string& address : addresses) {
    base::Log("serve: reachable at " + server::RootUrl(address, port));
  }
  // Loopback alone is of no use to a phone.
  if (!options.stderr_is_terminal || addresses.empty()) return;
  QrCode code;
  if (base::Status encoded = EncodeQrCode(server::RootUrl(addresses.front(), port), &code);
      !encoded.ok()) {
    base::Log("serve: " + base::EscapeControls(encoded.message()));
    return;
  }
  // In one write, as a log line is, so no other thread's line cuts it.
  // Standard error is where a failure to write it would be told.
  base::WriteFull(STDERR_FILENO, DrawQrCode(code)).IgnoreError();
}

}  // namespace

ServeLoopOptions ProjectServeOptions(const std::string& base_dir, const std::string& output_folder,
                                     const std::string& working_folder) {
  const bundler::BundlerConfiguration config{output_folder};
  const bundler::BundleContext ctx{base_dir, &config};
  ServeLoopOptions options;
  options.served_folder = ctx.BundlesDir();
  options.watched_folders = {working_folder};
  // The watcher makes each of them absolute against the working folder.
  options.watched_trees = {ctx.SrcDir()};
  return options;
}

ServeLoop::ServeLoop(ServeLoopOptions options, ServeBuild build)
    : options_(std::move(options)), build_(std::move(build)) {
  server_ = server::RunServerOnPort(options_.served_folder, options_.port);
  if (base::Status listening = server::WaitUntilListening(server_, &port_); !listening.ok()) {
    base::Fatal(listening.message());
  }
}

ServeLoop::~ServeLoop() {
  // Run ends polling itself; this is for a Run left by an exception, whose
  // threads must not outlive the watcher they use.
  stopping_ = true;
  watcher_.Close();
  if (poller_.joinable()) poller_.join();
  if (reports_.joinable()) reports_.join();
}

void ServeLoop::Build(UnusableBundler unusable, bool full) {
  std::lock_guard<std::mutex> hold(build_lock_);
  if (stopping_) return;
  build_(unusable, full);
}

void ServeLoop::TakeReports() {
  for (;;) {
    watch::Handoff handoff = watcher_.Next();
    switch (handoff.kind) {
      case watch::Handoff::Kind::kClosed:
        return;
      case watch::Handoff::Kind::kError:
        base::Fatal(handoff.error);
      case watch::Handoff::Kind::kEvent:
        if (stopping_) break;
        base::Log("watcher: typescript files changed");
        Build(UnusableBundler::kSkipBuild, false);
        break;
    }
  }
}

void ServeLoop::Run() {
  // A failed build is reported and the server goes on with whatever it
  // left; only the first build, which nothing is served from yet, ends the
  // program when the bundler can't be used at all.
  Build(UnusableBundler::kFatal, true);

  watcher_.SetMaxEvents(1);
  watcher_.FilterModifyOnly();
  watcher_.AddNameFilter(std::regex(kWatchPattern));
  if (options_.cycle_observer) watcher_.SetCycleObserver(options_.cycle_observer);
  watcher_.SetInotifyCalls(options_.inotify_calls);
  reports_ = std::thread([this] { TakeReports(); });
  for (const std::string& folder : options_.watched_folders) {
    if (base::Status added = watcher_.AddFolder(folder); !added.ok()) base::Fatal(added.message());
  }
  for (const std::string& tree : options_.watched_trees) {
    if (base::Status added = watcher_.AddRecursive(tree); !added.ok()) base::Fatal(added.message());
  }
  poller_ = std::thread([this] {
    if (base::Status polling = watcher_.Start(options_.poll_pause); !polling.ok()) {
      base::Fatal(polling.message());
    }
  });

  base::Log("serve: r = restart; s = stop;");
  LogReachableUrls(options_, port_);
  // The console's rebuild is always a full one: it is how the author asks
  // for a build that trusts nothing from the last one.
  RunConsoleLoop(options_.input_fd, [this] { Build(UnusableBundler::kSkipBuild, true); });

  // Taking the lock waits for a running build; once it is released, a build
  // that was waiting for it sees the stop and does not start.
  stopping_ = true;
  { std::lock_guard<std::mutex> hold(build_lock_); }
  server::ShutdownServer(server_);
  // Polling ends only now: a watched folder deleted while the server winds
  // down still ends the program, as it does at any other time.
  watcher_.Close();
  poller_.join();
  reports_.join();
}

AfterServeBuild DecideAfterServeBuild(const bundler::BundleResult& result,
                                      UnusableBundler unusable) {
  using Outcome = bundler::BundleResult::Outcome;
  switch (result.outcome) {
    case Outcome::kClean:
    case Outcome::kReported:
      return {};
    case Outcome::kNotPublished:
      return {false, result.line};
    case Outcome::kBundlerUnusable:
      if (unusable == UnusableBundler::kSkipBuild) {
        return {false, result.line + "; the output folder is left as it was"};
      }
      return {true, result.line};
    case Outcome::kFatal:
      return {true, result.line};
  }
  return {true, result.line};
}

void Serve(const cli::Command& command, const std::vector<std::string>&) {
  const std::string base_dir = command.String("cwd");
  const std::string output_folder = command.String("folder");

  // What each build leaves for the next, so that a save bundles again only
  // the scripts it touched; the loop runs one build at a time.
  bundler::BuildState build_state;
  const bundler::BuildTools tools = ProgramBuildTools();
  ServeLoop loop(ProjectServeOptions(base_dir, output_folder, "."),
                 [&](UnusableBundler unusable, bool full) {
                   if (full) build_state.Forget();
                   const AfterServeBuild after = DecideAfterServeBuild(
                       bundler::Bundle(base_dir, output_folder, tools, &build_state), unusable);
                   if (after.end) base::Fatal(after.line);
                   if (!after.line.empty()) base::Log(after.line);
                 });
  loop.Run();
  if (base::Status removed = build_state.FinishRemoval(); !removed.ok()) {
    base::Log("bundler: the previous output could not be removed: " +
              base::EscapeControls(removed.message()));
  }
  // Every thread the loop started has ended. What is left running (the
  // bundler's service reader, the interpreter's thread and watchdog) keeps
  // immortal state and is made for a normal exit, as after `bundle`, so
  // the program ends by returning rather than through base::Exit.
}

}  // namespace cmd
