#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bundler/build_state.h"
#include "bundler/build_tools.h"
#include "bundler/bundle.h"
#include "cli/command.h"
#include "server/addresses.h"
#include "server/server.h"
#include "watch/watcher.h"

namespace cmd {

// What a build does when the bundler can't be used (missing, not executable,
// not answering): the check comes before the output folder is touched.
enum class UnusableBundler {
  kFatal,      // end serving with the problem (and the program with status 1)
  kSkipBuild,  // log the problem and leave the output folder as it is
};

// How long the watcher waits between two looks at the project when no file
// event wakes it sooner.
inline constexpr std::chrono::milliseconds kServePollPause{300};

// One build as the loop asks for it. `full`: nothing the previous build left
// is to be trusted (the first build and the console's rebuild); otherwise
// only what changed since is bundled again. `unusable` is kFatal for the
// first build only. A failure ends serving, its message the line to end
// with; ok lets the loop go on. The loop never runs two at once.
using ServeBuild = std::function<base::Status(UnusableBundler unusable, bool full)>;

// What the loop serves, watches and reads. The defaults are the program's.
struct ServeLoopOptions {
  std::string served_folder;
  std::vector<std::string> watched_folders;  // their direct entries
  std::vector<std::string> watched_trees;    // every level below them
  uint16_t port = server::kServerPort;       // 0: any free one
  std::chrono::milliseconds poll_pause = kServePollPause;
  // With file events, how often a cycle lists everything all the same.
  std::chrono::milliseconds whole_listing_pause = watch::kWholeListingPause;
  int input_fd = 0;  // console commands; standard input
  // Handed to the watcher (watch::Watcher::SetCycleObserver); tests count
  // cycles with it.
  std::function<void(int reports)> cycle_observer;
  // Handed to the watcher (watch::Watcher::SetInotifyCalls): the system's,
  // or a test's that fail, to see serving without file events.
  watch::InotifyCalls inotify_calls;
  // The machine's addresses another device can reach the server at, each
  // logged as a URL once serving, for the author to type into the app.
  std::function<base::Status(std::vector<std::string>*)> list_addresses =
      server::ReachableAddresses;
  // Whether standard error is a terminal: only there is the first address
  // also drawn as a QR code, for a phone's camera; a pipe or a file gets the
  // lines alone.
  bool stderr_is_terminal = ::isatty(STDERR_FILENO) != 0;
};

// What `serve` serves and watches for the project at `base_dir`: the output
// folder `output_folder`; the working folder's own entries, where the
// project's settings files are, and everything below src.
ServeLoopOptions ProjectServeOptions(const std::string& base_dir, const std::string& output_folder,
                                     const std::string& working_folder);

// Serving with rebuilds: the server, the watcher with its two threads, and
// the console. Every build, whoever asks for it, runs under one lock: each
// deletes the output folder another would be writing.
class ServeLoop {
 public:
  // Takes the port before anything is built, so that a port that cannot be
  // had ("ListenAndServe(): ...") ends serving before the first build has
  // deleted or written anything. On success `*loop` is ready to Run.
  static base::Status Listen(ServeLoopOptions options, ServeBuild build,
                             std::unique_ptr<ServeLoop>* loop);
  // Without Run, or after it returned. A server still running then is
  // stopped abruptly.
  ~ServeLoop();
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  uint16_t port() const { return port_; }

  // The first build, then rebuilds on saves and console commands until a
  // stop command or the end of input, or until an end: a build that failed,
  // a watch that cannot be registered or polled, a watched root deleted.
  // Then waits for a running build (one waiting for its turn does not
  // start), shuts the server down (after an end at once, answers in progress
  // dropped, as the program is about to end), ends polling and returns ok
  // after a stop, the end otherwise; an end that comes while the server
  // winds down after a stop counts too. Call once.
  base::Status Run();

 private:
  ServeLoop(ServeLoopOptions options, ServeBuild build, base::UniqueFd wake);
  void Build(UnusableBundler unusable, bool full);
  void TakeReports();
  // Keeps the first end, stops further builds and wakes the console, from
  // whichever thread the end came on.
  void End(base::Status why);
  base::Status Ended();

  const ServeLoopOptions options_;
  const ServeBuild build_;
  server::ServerContext server_;
  uint16_t port_ = 0;
  std::mutex build_lock_;
  // Set by a stop or an end: a build that was waiting for the lock then
  // does not start.
  std::atomic<bool> stopping_{false};
  std::mutex end_lock_;
  base::Status end_;  // the first end; under end_lock_
  // An eventfd that turns readable at an end, which the console waits on
  // beside its input.
  const base::UniqueFd wake_;
  watch::Watcher watcher_;
  std::thread reports_;  // takes the watcher's reports and builds for them
  std::thread poller_;
};

// What `serve` does with a build's end.
struct AfterServeBuild {
  bool end = false;  // end serving with `line` (the program then ends with status 1)
  std::string line;  // the log line to write; empty: nothing more to say
};

// A build that could not start ends `serve` only when it is the first and
// nothing is served yet (`unusable` is kFatal then); a bundler that can't be
// used later leaves the output folder as it was. A build that was not whole
// published nothing and leaves the previous repository served, the first
// one too: the next save or `r` builds again, on a fresh bundler. A clean or
// reported build has said everything itself.
AfterServeBuild DecideAfterServeBuild(const bundler::BundleResult& result,
                                      UnusableBundler unusable);

// The build `serve` runs for the project at `base_dir`: bundler::Bundle with
// `tools` into `output_folder`, on the thread that asks for it, carrying
// what it may from one build to the next in `*state` (forgotten before a
// full one). What DecideAfterServeBuild makes of its end is logged, or comes
// back as the failure that ends serving.
ServeBuild ProjectServeBuild(std::string base_dir, std::string output_folder,
                             bundler::BuildTools tools, bundler::BuildState* state);

// `serve` with the `cwd` and `folder` options of `command`: a ServeLoop on
// port 8080 and standard input, its builds ProjectServeBuild's with the
// program's own tools. A failed build does not end it. Returns ok after a
// stop or the end of input; otherwise what ended it (a port that cannot be
// had, a watcher's failure, a build's fatal end), whose message is the line
// for the command to end the program with.
base::Status Serve(const cli::Command& command);

}  // namespace cmd
