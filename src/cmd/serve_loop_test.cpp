#include "cmd/serve_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bundler/build_state.h"
#include "cmd/qr_code.h"
#include "fake_backend.h"
#include "http_client.h"
#include "process.h"
#include "status_matchers.h"

namespace cmd {
namespace {

// The loop serves over HTTP and may stop before a test's last write to it.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::FailsWith;
using testsupport::HttpGet;
using testsupport::IsOk;

struct BuildCall {
  UnusableBundler unusable;
  bool full;
  friend bool operator==(const BuildCall&, const BuildCall&) = default;
  friend std::ostream& operator<<(std::ostream& out, const BuildCall& call) {
    return out << (call.unusable == UnusableBundler::kFatal ? "fatal" : "skip") << ", "
               << (call.full ? "full" : "changed");
  }
};

constexpr BuildCall kFirst{UnusableBundler::kFatal, true};
constexpr BuildCall kConsole{UnusableBundler::kSkipBuild, true};
constexpr BuildCall kSave{UnusableBundler::kSkipBuild, false};

// The loop as `serve` sets it up for a project, on a free port, with a build
// that records how it was asked for and writes into the served folder as a
// real one does. Polling cycles are counted, so that a test can wait until a
// change has been looked at, whatever came of it.
class ServeLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"package.json", "src/A/main.ts", "src/A/qmconfig.ts",
                             "src/A/lib/deep/util.ts", "src/A/view.tsx", "src/A/notes.md",
                             "src/A/UP.TS", "node_modules_local/pkg/package.json"}) {
      dir_.Write(file, "x");
    }
  }

  void TearDown() override { Finish(); }

  // The loop with the recording build, or `build`, running on a thread of
  // its own.
  void Launch(ServeBuild build = nullptr) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    input_read_ = fds[0];
    input_write_ = fds[1];
    ServeLoopOptions options = ProjectServeOptions(dir_.path(), "", dir_.path());
    options.port = 0;
    options.poll_pause = poll_pause_;
    // Every pause, so that a test knows when a change it made has been
    // looked at, events or not.
    options.whole_listing_pause = poll_pause_;
    options.inotify_calls = inotify_calls_;
    options.input_fd = input_read_;
    if (list_addresses_) options.list_addresses = list_addresses_;
    options.stderr_is_terminal = stderr_is_terminal_;
    options.cycle_observer = [this](int reports) {
      std::lock_guard lock(mutex_);
      ++cycles_;
      reports_ += reports;
      changed_.notify_all();
    };
    if (!build) {
      build = [this](UnusableBundler unusable, bool full) {
        std::lock_guard lock(mutex_);
        builds_.push_back({unusable, full});
        for (const char* file : {"bundles/versioning.json", "bundles/A/index.js"}) {
          Save(file, "build " + std::to_string(builds_.size()));
        }
        changed_.notify_all();
        return builds_.size() == ending_build_ ? base::Status::Error("the end's line")
                                               : base::OkStatus();
      };
    }
    ASSERT_THAT(ServeLoop::Listen(std::move(options), std::move(build), &loop_), IsOk());
    runner_ = std::thread([this] {
      const base::Status ran = loop_->Run();
      std::lock_guard lock(mutex_);
      ran_ = ran;
      returned_ = true;
      changed_.notify_all();
    });
  }

  void Start() {
    Launch();
    // Watching has begun once a cycle has ended.
    ASSERT_TRUE(WaitUntil([this] { return cycles_ > 0; }));
  }

  // What Run returned, once it has returned by itself: the input is still
  // open. Nothing when it has not within a minute.
  std::optional<base::Status> Returned() {
    if (!WaitUntil([this] { return returned_; })) return std::nullopt;
    runner_.join();
    std::lock_guard lock(mutex_);
    return ran_;
  }

  void Input(const std::string& text) {
    ASSERT_EQ(::write(input_write_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (input_write_ >= 0) ::close(input_write_);
    input_write_ = -1;
  }

  // Waits for the end of the run (closing the input ends it, if nothing
  // else did), then lets the loop go.
  void Finish() {
    CloseInput();
    if (runner_.joinable()) runner_.join();
    loop_.reset();
    if (input_read_ >= 0) ::close(input_read_);
    input_read_ = -1;
    std::lock_guard lock(mutex_);
    builds_.clear();
    cycles_ = reports_ = 0;
    returned_ = false;
  }

  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, done);
  }
  bool WaitForBuilds(size_t n) {
    return WaitUntil([&] { return builds_.size() >= n; });
  }
  std::vector<BuildCall> Builds() {
    std::lock_guard lock(mutex_);
    return builds_;
  }

  // What the polling cycles that looked at `change` reported. The cycle under
  // way may have listed before the change; the one after it has seen it. The
  // loop must have been quiet before.
  int ReportsFor(const std::function<void()>& change) {
    int cycles;
    int reports;
    {
      std::lock_guard lock(mutex_);
      cycles = cycles_;
      reports = reports_;
    }
    change();
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [&] { return cycles_ >= cycles + 2; }));
    return reports_ - reports;
  }

  // A save the watcher can't miss, whatever the clock's granularity, and
  // can't take for two: written whole in a folder of its own and renamed
  // into place, as editors save. Written in place, the write and the time
  // set after it would be two changes, each ending a save.
  void Save(const std::string& relative, const std::string& content = "saved") {
    const fs::path path = fs::path(dir_.path()) / relative;
    const auto before =
        fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    // The build saves too, on the loop's thread.
    const std::string name = "save" + std::to_string(save_count_++);
    saves_.Write(name, content);
    const fs::path whole = fs::path(saves_.path()) / name;
    fs::last_write_time(whole, before + 3s);
    fs::create_directories(path.parent_path());
    fs::rename(whole, path);
  }

  testsupport::TempDir dir_;
  testsupport::TempDir saves_;
  std::atomic<int> save_count_{0};
  int input_read_ = -1;
  int input_write_ = -1;
  std::unique_ptr<ServeLoop> loop_;
  std::thread runner_;
  // Set before Start: the machine's addresses as the loop sees them, the
  // polling pause, the system calls behind file events.
  std::function<base::Status(std::vector<std::string>*)> list_addresses_;
  std::chrono::milliseconds poll_pause_ = 10ms;
  watch::InotifyCalls inotify_calls_;
  bool stderr_is_terminal_ = false;
  size_t ending_build_ = 0;  // the recording build that ends serving; 0: none

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BuildCall> builds_;
  int cycles_ = 0;
  int reports_ = 0;
  bool returned_ = false;
  base::Status ran_;
};

TEST_F(ServeLoopTest, ServesBuildsOnCommandAndEndsOnAStopOrTheEndOfInput) {
  const struct {
    const char* name;
    const char* input;  // then the input is closed, unless the stop came first
    const char* out;
  } cases[] = {{"stop command", "s\n", ""}, {"end of input", "", "EOF\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    const uint16_t port = loop_->port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Builds(), std::vector<BuildCall>{kFirst});
    EXPECT_THAT(HttpGet(port, "/versioning.json"), HasSubstr("build 1"));

    Input("r\n");
    ASSERT_TRUE(WaitForBuilds(2));
    EXPECT_EQ(Builds(), (std::vector<BuildCall>{kFirst, kConsole}));
    EXPECT_THAT(HttpGet(port, "/versioning.json"), HasSubstr("build 2"));

    testing::internal::CaptureStdout();
    Input(c.input);
    if (*c.input == '\0') CloseInput();
    runner_.join();  // the run returns by itself
    EXPECT_THAT(ran_, IsOk());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(HttpGet(port, "/versioning.json"), "") << "the server is shut down";
    EXPECT_EQ(Builds().size(), 2u);
    Finish();
  }
}

TEST_F(ServeLoopTest, TellsWhereTheServerIsReachableAfterTheReadyLine) {
  const struct {
    const char* name;
    std::vector<std::string> addresses;
    base::Status listed;
    bool terminal;
    std::vector<std::string> lines;  // after the ready line; PORT stands for the port
    const char* qr_code;             // drawn after the lines; null: none
  } cases[] = {
      {"two addresses, on a terminal",
       {"192.0.2.7", "2001:db8::7"},
       base::OkStatus(),
       true,
       {"serve: reachable at http://localhost:PORT/", "serve: reachable at http://192.0.2.7:PORT/",
        "serve: reachable at http://[2001:db8::7]:PORT/"},
       "http://192.0.2.7:PORT/"},
      {"two addresses, to a pipe",
       {"192.0.2.7", "2001:db8::7"},
       base::OkStatus(),
       false,
       {"serve: reachable at http://localhost:PORT/", "serve: reachable at http://192.0.2.7:PORT/",
        "serve: reachable at http://[2001:db8::7]:PORT/"},
       nullptr},
      {"loopback only, on a terminal",
       {},
       base::OkStatus(),
       true,
       {"serve: reachable at http://localhost:PORT/"},
       nullptr},
      {"no list",
       {},
       base::Status::Error("listing the network addresses: Too many open files"),
       true,
       {"serve: reachable at http://localhost:PORT/",
        "serve: listing the network addresses: Too many open files"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_addresses_ = [&c](std::vector<std::string>* addresses) {
      *addresses = c.addresses;
      return c.listed;
    };
    stderr_is_terminal_ = c.terminal;
    testing::internal::CaptureStderr();
    Start();
    const std::string port = std::to_string(loop_->port());
    Input("s\n");
    runner_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    Finish();
    const auto with_port = [&](std::string text) {
      if (size_t at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, port);
      return text;
    };

    std::vector<std::string> expected = {"serve: r = restart; s = stop;"};
    for (const std::string& line : c.lines) expected.push_back(with_port(line));
    std::vector<std::string> serve_lines;
    for (const std::string& message : testsupport::LogMessages(err)) {
      if (message.rfind("serve: ", 0) == 0) serve_lines.push_back(message);
    }
    EXPECT_EQ(serve_lines, expected) << err;

    if (c.qr_code == nullptr) {
      EXPECT_THAT(err, Not(HasSubstr("\x1b["))) << err;
      continue;
    }
    QrCode code;
    ASSERT_THAT(EncodeQrCode(with_port(c.qr_code), &code), IsOk());
    const std::string last = expected.back() + "\n";
    const size_t after = err.find(last);
    ASSERT_NE(after, std::string::npos) << err;
    EXPECT_EQ(err.substr(after + last.size(), DrawQrCode(code).size()), DrawQrCode(code)) << err;
  }
}

TEST_F(ServeLoopTest, ASaveRebuildsWhatChangedOnceAndTheBuildsOutputStartsNothing) {
  Start();
  size_t builds = 1;
  for (const char* file : {"src/A/main.ts", "src/A/lib/deep/util.ts", "package.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ReportsFor([&] { Save(file); }), 1);
    ASSERT_TRUE(WaitForBuilds(++builds));
    EXPECT_EQ(Builds().back(), kSave);
    // The build wrote into the served folder meanwhile.
    EXPECT_EQ(ReportsFor([] {}), 0);
    EXPECT_EQ(Builds().size(), builds);
  }
  // Two saves at once are one report or two, never more.
  const int reports = ReportsFor([&] {
    Save("src/A/main.ts");
    Save("src/A/qmconfig.ts");
  });
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 2);
  ASSERT_TRUE(WaitForBuilds(builds + reports));
  EXPECT_EQ(ReportsFor([] {}), 0);
  EXPECT_EQ(Builds().size(), builds + reports);
}

TEST_F(ServeLoopTest, ChangesItDoesNotTrackStartNothing) {
  Start();
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"other extensions",
       [&] {
         Save("src/A/view.tsx");
         Save("src/A/notes.md");
       }},
      {"an extension in capitals", [&] { Save("src/A/UP.TS"); }},
      {"below the working folder's own entries",
       [&] { Save("node_modules_local/pkg/package.json"); }},
      {"in the served folder", [&] { Save("bundles/versioning.json"); }},
      {"a created file", [&] { Save("src/A/created.ts"); }},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportsFor(c.change), 0) << c.name;
  // The created file's next save is a change like any other.
  EXPECT_EQ(ReportsFor([&] { Save("src/A/created.ts"); }), 1);
  ASSERT_TRUE(WaitForBuilds(2));
  EXPECT_EQ(Builds(), (std::vector<BuildCall>{kFirst, kSave}));
}

TEST_F(ServeLoopTest, AFileEventStartsTheBuildThatAnHoursPauseWouldNotYet) {
  poll_pause_ = 1h;
  Start();
  size_t builds = 1;
  for (const char* file : {"src/A/lib/deep/util.ts", "package.json"}) {
    SCOPED_TRACE(file);
    Save(file);
    ASSERT_TRUE(WaitForBuilds(++builds));
    EXPECT_EQ(Builds().back(), kSave);
  }
}

TEST_F(ServeLoopTest, WithoutFileEventsItPollsAloneAndSaysSoOnce) {
  inotify_calls_.init = [](int) {
    errno = ENOMEM;
    return -1;
  };
  testing::internal::CaptureStderr();
  Start();
  EXPECT_EQ(ReportsFor([&] { Save("src/A/main.ts"); }), 1);
  ASSERT_TRUE(WaitForBuilds(2));
  Input("s\n");
  runner_.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testsupport::CountOccurrences(err, "file events"), 1) << err;
  EXPECT_THAT(err, HasSubstr(" watcher: file events not available, polling alone: inotify_init1: "
                             "Cannot allocate memory\n"));
}

TEST_F(ServeLoopTest, APortThatCannotBeHadIsHandedBackBeforeAnyBuild) {
  Start();
  ServeLoopOptions options = ProjectServeOptions(dir_.path(), "", dir_.path());
  options.port = loop_->port();
  bool built = false;
  std::unique_ptr<ServeLoop> second;
  EXPECT_THAT(ServeLoop::Listen(
                  std::move(options),
                  [&](UnusableBundler, bool) {
                    built = true;
                    return base::OkStatus();
                  },
                  &second),
              FailsWith("ListenAndServe(): listen tcp :" + std::to_string(loop_->port()) +
                        ": bind: Address already in use"));
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(built);
  EXPECT_THAT(HttpGet(loop_->port(), "/versioning.json"), HasSubstr("build 1"));
}

// An end from any thread (the watcher's, the one that takes its reports and
// builds for them, the console's) ends the run with the input still open:
// the server is shut down and what ended it comes back.
TEST_F(ServeLoopTest, AnEndFromAnyThreadEndsTheRunWithIt) {
  const struct {
    const char* name;
    size_t ending_build;
    std::function<void()> end;
    const char* line;
  } cases[] = {
      {"the watched tree removed", 0, [&] { fs::remove_all(dir_.path() + "/src"); },
       watch::kRootDeletedError},
      {"a save's build", 2, [&] { Save("src/A/main.ts"); }, "the end's line"},
      {"the console's build", 2, [&] { Input("r\n"); }, "the end's line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("src/A/main.ts", "x");
    ending_build_ = c.ending_build;
    testing::internal::CaptureStdout();
    Start();
    const uint16_t port = loop_->port();
    c.end();
    const std::optional<base::Status> ran = Returned();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "")
        << "the input's end was not what ended it";
    ASSERT_TRUE(ran.has_value()) << "the run goes on";
    EXPECT_THAT(*ran, FailsWith(c.line));
    EXPECT_EQ(HttpGet(port, "/versioning.json"), "") << "the server is shut down";
    Finish();
  }
}

// The build `serve` runs, on a fake bundler: a first build that cannot start
// ends serving before anything is served; a later one is logged and leaves
// the output folder as it was.
TEST_F(ServeLoopTest, AProjectBuildThatCannotStartEndsServingOnlyAsTheFirst) {
  testsupport::FakeBackend backend;
  testsupport::RecordingReporter reporter;
  backend.modules[dir_.path() + "/src/A/qmconfig.ts"] = {R"({"name":"A"})", {}, {}};
  backend.modules[dir_.path() + "/src/A/main.ts"] = {"script of A\n", {}, {}};
  bundler::BuildState state;
  backend.check = base::Status::Error("esbuild not found");
  testing::internal::CaptureStderr();
  Launch(ProjectServeBuild(dir_.path(), "", testsupport::FakeTools(backend, reporter), &state));
  std::optional<base::Status> ran = Returned();
  const std::string first_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran.has_value());
  EXPECT_THAT(*ran, FailsWith("bundler: esbuild not found"));
  EXPECT_THAT(first_err, Not(HasSubstr("serve: r = restart; s = stop;")));
  EXPECT_FALSE(fs::exists(dir_.path() + "/bundles"));
  Finish();

  backend.check = base::OkStatus();
  Launch(ProjectServeBuild(dir_.path(), "", testsupport::FakeTools(backend, reporter), &state));
  ASSERT_TRUE(WaitUntil([this] { return cycles_ > 0; }));
  const uint16_t port = loop_->port();
  EXPECT_THAT(HttpGet(port, "/A/index.js"), HasSubstr("script of A"));
  dir_.Write("bundles/earlier.txt", "kept");
  backend.check = base::Status::Error("esbuild not found");
  testing::internal::CaptureStderr();
  Input("r\n");
  Input("s\n");
  ran = Returned();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran.has_value());
  EXPECT_THAT(*ran, IsOk());
  EXPECT_THAT(err, HasSubstr(" bundler: esbuild not found; the output folder is left as it was\n"));
  EXPECT_EQ(dir_.Read("bundles/earlier.txt"), "kept");
  EXPECT_THAT(state.FinishRemoval(), IsOk());
}

// What serve does with each way a build can end: only a build that could
// not start, with nothing served yet, ends it.
TEST(DecideAfterServeBuild, OnlyAFirstBuildThatCannotStartEndsServe) {
  using Outcome = bundler::BundleResult::Outcome;
  const struct {
    Outcome outcome;
    UnusableBundler unusable;
    bool end;
    std::string line;
  } cases[] = {
      {Outcome::kClean, UnusableBundler::kFatal, false, ""},
      {Outcome::kReported, UnusableBundler::kSkipBuild, false, ""},
      {Outcome::kNotPublished, UnusableBundler::kFatal, false, "why"},
      {Outcome::kNotPublished, UnusableBundler::kSkipBuild, false, "why"},
      {Outcome::kBundlerUnusable, UnusableBundler::kFatal, true, "why"},
      {Outcome::kBundlerUnusable, UnusableBundler::kSkipBuild, false,
       "why; the output folder is left as it was"},
      {Outcome::kFatal, UnusableBundler::kSkipBuild, true, "why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    const bool reported = c.outcome == Outcome::kClean || c.outcome == Outcome::kReported;
    const AfterServeBuild after =
        DecideAfterServeBuild({c.outcome, reported ? "" : "why"}, c.unusable);
    EXPECT_EQ(after.end, c.end);
    EXPECT_EQ(after.line, c.line);
  }
}

}  // namespace
}  // namespace cmd
