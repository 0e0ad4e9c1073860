#include "cmd/serve_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string_view>
#include <utility>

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

base::Status ServeLoop::Listen(ServeLoopOptions options, ServeBuild build,
                               std::unique_ptr<ServeLoop>* loop) {
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    return base::Status::Error("serve: eventfd: " + std::string(std::strerror(errno)), errno);
  }
  std::unique_ptr<ServeLoop> made(
      new ServeLoop(std::move(options), std::move(build), std::move(wake)));
  made->server_ = server::RunServerOnPort(made->options_.served_folder, made->options_.port);
  if (base::Status listening = server::WaitUntilListening(made->server_, &made->port_);
      !listening.ok()) {
    return listening;
  }
  *loop = std::move(made);
  return base::OkStatus();
}

ServeLoop::ServeLoop(ServeLoopOptions options, ServeBuild build, base::UniqueFd wake)
    : options_(std::move(options)), build_(std::move(build)), wake_(std::move(wake)) {}

ServeLoop::~ServeLoop() {
  // Run ends polling itself; this is for a Run left by an exception, whose
  // threads must not outlive the watcher they use.
  stopping_ = true;
  watcher_.Close();
  if (poller_.joinable()) poller_.join();
  if (reports_.joinable()) reports_.join();
}

void ServeLoop::End(base::Status why) {
  {
    std::lock_guard<std::mutex> hold(end_lock_);
    if (!end_.ok()) return;
    end_ = std::move(why);
  }
  stopping_ = true;
  const uint64_t one = 1;
  // An eventfd's counter takes far more than the one write each end makes.
  base::WriteFull(wake_.get(), std::string_view(reinterpret_cast<const char*>(&one), sizeof one))
      .IgnoreError();
}

base::Status ServeLoop::Ended() {
  std::lock_guard<std::mutex> hold(end_lock_);
  return end_;
}

void ServeLoop::Build(UnusableBundler unusable, bool full) {
  std::lock_guard<std::mutex> hold(build_lock_);
  if (stopping_) return;
  if (base::Status built = build_(unusable, full); !built.ok()) End(std::move(built));
}

void ServeLoop::TakeReports() {
  for (;;) {
    watch::Handoff handoff = watcher_.Next();
    switch (handoff.kind) {
      case watch::Handoff::Kind::kClosed:
        return;
      case watch::Handoff::Kind::kError:
        End(base::Status::Error(handoff.error));
        return;
      case watch::Handoff::Kind::kEvent:
        if (stopping_) break;
        base::Log("watcher: typescript files changed");
        Build(UnusableBundler::kSkipBuild, false);
        break;
    }
  }
}

base::Status ServeLoop::Run() {
  // A failed build is reported and the server goes on with whatever it
  // left; only the first build, which nothing is served from yet, ends
  // serving when the bundler can't be used at all.
  Build(UnusableBundler::kFatal, true);

  if (!stopping_) {
    watcher_.SetMaxEvents(1);
    watcher_.FilterModifyOnly();
    watcher_.AddNameFilter(std::regex(kWatchPattern));
    if (options_.cycle_observer) watcher_.SetCycleObserver(options_.cycle_observer);
    watcher_.SetInotifyCalls(options_.inotify_calls);
    reports_ = std::thread([this] { TakeReports(); });
    for (const std::string& folder : options_.watched_folders) {
      if (base::Status added = watcher_.AddFolder(folder); !added.ok()) End(std::move(added));
    }
    for (const std::string& tree : options_.watched_trees) {
      if (base::Status added = watcher_.AddRecursive(tree); !added.ok()) End(std::move(added));
    }
  }
  if (!stopping_) {
    poller_ = std::thread([this] {
      if (base::Status polling =
              watcher_.Start({options_.poll_pause, options_.whole_listing_pause});
          !polling.ok()) {
        End(std::move(polling));
      }
    });
    base::Log("serve: r = restart; s = stop;");
    LogReachableUrls(options_, port_);
    // The console's rebuild is always a full one: it is how the author asks
    // for a build that trusts nothing from the last one.
    RunConsoleLoop(options_.input_fd, wake_.get(),
                   [this] { Build(UnusableBundler::kSkipBuild, true); });
  }

  // Taking the lock waits for a running build; once it is released, a build
  // that was waiting for it sees the stop and does not start.
  stopping_ = true;
  { std::lock_guard<std::mutex> hold(build_lock_); }
  if (Ended().ok()) {
    server::ShutdownServer(server_);
  } else {
    server_ = server::ServerContext();
  }
  // Polling ends only now: a watched folder deleted while the server winds
  // down still ends serving with its error, as it does at any other time.
  watcher_.Close();
  if (poller_.joinable()) poller_.join();
  if (reports_.joinable()) reports_.join();
  return Ended();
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

ServeBuild ProjectServeBuild(std::string base_dir, std::string output_folder,
                             bundler::BuildTools tools, bundler::BuildState* state) {
  return [base_dir = std::move(base_dir), output_folder = std::move(output_folder),
          tools = std::move(tools), state](UnusableBundler unusable, bool full) {
    if (full) state->Forget();
    const AfterServeBuild after =
        DecideAfterServeBuild(bundler::Bundle(base_dir, output_folder, tools, state), unusable);
    if (after.end) return base::Status::Error(after.line);
    if (!after.line.empty()) base::Log(after.line);
    return base::OkStatus();
  };
}

base::Status Serve(const cli::Command& command) {
  const std::string base_dir = command.String("cwd");
  const std::string output_folder = command.String("folder");

  // What each build leaves for the next, so that a save bundles again only
  // the scripts it touched; the loop runs one build at a time.
  bundler::BuildState build_state;
  std::unique_ptr<ServeLoop> loop;
  if (base::Status listening = ServeLoop::Listen(
          ProjectServeOptions(base_dir, output_folder, "."),
          ProjectServeBuild(base_dir, output_folder, ProgramBuildTools(), &build_state), &loop);
      !listening.ok()) {
    return listening;
  }
  const base::Status served = loop->Run();
  loop.reset();
  if (base::Status removed = build_state.FinishRemoval(); !removed.ok()) {
    base::Log("bundler: the previous output could not be removed: " +
              base::EscapeControls(removed.message()));
  }
  // Every thread the loop started has ended. What is left running (the
  // bundler's service reader, the interpreter's thread and watchdog) keeps
  // immortal state and is made for a normal exit, as after `bundle`, so
  // after a stop the program ends by returning rather than through
  // base::Exit.
  return served;
}

}  // namespace cmd
