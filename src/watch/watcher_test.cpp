#include "watch/watcher.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "process.h"
#include "status_matchers.h"

namespace watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::FailsWith;
using testsupport::IsOk;

const char kPattern[] = R"(\.(ts|js|json)$)";

// The settings the serve loop uses.
void ConfigureLikeServe(Watcher& watcher) {
  watcher.SetMaxEvents(1);
  watcher.FilterModifyOnly();
  watcher.AddNameFilter(std::regex(kPattern));
}

// Runs one cycle on a thread of its own and takes everything it hands over.
std::vector<Handoff> Cycle(Watcher& watcher) {
  std::atomic<bool> done{false};
  std::thread poller([&] {
    watcher.PollOnce();
    done = true;
  });
  std::vector<Handoff> got;
  while (!done) {
    if (auto item = watcher.NextFor(10ms)) got.push_back(std::move(*item));
  }
  poller.join();
  return got;
}

std::vector<std::string> EventPaths(const std::vector<Handoff>& items) {
  std::vector<std::string> paths;
  for (const Handoff& item : items) {
    EXPECT_EQ(item.kind, Handoff::Kind::kEvent) << item.error;
    paths.push_back(item.event.path);
  }
  return paths;
}

// Moves the modification time on, so no test depends on the clock's
// granularity or on how fast it runs.
void Touch(const std::string& path, std::chrono::nanoseconds by = 1s) {
  fs::last_write_time(path, fs::last_write_time(path) + by);
}

// Counts the cycles a watcher has ended, for a test to wait on.
class CycleCounter {
 public:
  void Observe(Watcher& watcher) {
    watcher.SetCycleObserver([this](int) {
      std::lock_guard lock(mutex_);
      ++cycles_;
      ended_.notify_all();
    });
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return cycles_;
  }
  // False when fewer than `n` have ended after a minute.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, 60s, [&] { return cycles_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int cycles_ = 0;
};

// A project with the working folder as its base, watched as the serve loop
// watches it: the base's direct entries and the whole `src` tree.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"package.json", "tsconfig.json", "README.md", "node_modules/pkg/package.json",
          "src/Alpha/main.ts", "src/Alpha/qmconfig.ts", "src/Alpha/data.json", "src/Alpha/view.tsx",
          "src/Alpha/notes.md", "src/Alpha/UP.TS", "src/Alpha/mod.mjs", "src/Alpha/static/logo.png",
          "src/Alpha/a/b/c/nested.ts", "src/.hidden.ts", "src/lib.ts/inner.txt",
          "outside/behind.ts"}) {
      dir_.Write(file, "x");
    }
    fs::create_directory_symlink(P("outside"), P("src/link"));
    ConfigureLikeServe(watcher_);
    ASSERT_THAT(watcher_.AddFolder(dir_.path()), IsOk());
    ASSERT_THAT(watcher_.AddRecursive(P("src")), IsOk());
  }
  std::string P(const std::string& relative) const { return dir_.path() + "/" + relative; }

  testsupport::TempDir dir_;
  Watcher watcher_;
};

TEST_F(WatcherTest, ReportsModificationsOfTrackedEntriesOnly) {
  const struct {
    const char* path;
    bool reported;
  } cases[] = {
      {"src/Alpha/main.ts", true},
      {"src/Alpha/a/b/c/nested.ts", true},
      {"src/Alpha/data.json", true},
      {"src/.hidden.ts", true},
      {"src/lib.ts", true},  // a folder whose name matches
      {"package.json", true},
      {"tsconfig.json", true},
      {"README.md", false},
      {"src/Alpha/view.tsx", false},
      {"src/Alpha/notes.md", false},
      {"src/Alpha/UP.TS", false},
      {"src/Alpha/mod.mjs", false},
      {"src/Alpha/static/logo.png", false},
      {"node_modules/pkg/package.json", false},  // below the working folder
      {"outside/behind.ts", false},              // only reachable through src/link
  };
  for (const auto& c : cases) {
    Touch(P(c.path));
    std::vector<Handoff> got = Cycle(watcher_);
    if (!c.reported) {
      EXPECT_EQ(got.size(), 0u) << c.path;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].kind, Handoff::Kind::kEvent);
    EXPECT_EQ(got[0].event.op, Op::kModify);
    EXPECT_EQ(got[0].event.path, P(c.path));
    EXPECT_EQ(got[0].event.name, fs::path(c.path).filename().string());
  }
}

TEST_F(WatcherTest, AnyDifferenceInModificationTimeCounts) {
  Touch(P("src/Alpha/main.ts"), 1ns);
  EXPECT_EQ(EventPaths(Cycle(watcher_)), std::vector<std::string>{P("src/Alpha/main.ts")});
  Touch(P("src/Alpha/main.ts"), -1h);
  EXPECT_EQ(EventPaths(Cycle(watcher_)), std::vector<std::string>{P("src/Alpha/main.ts")});
}

TEST_F(WatcherTest, CreatedRemovedRenamedAndChmodedEntriesAreNotReported) {
  dir_.Write("src/Alpha/new.ts", "x");
  EXPECT_TRUE(Cycle(watcher_).empty());
  fs::remove(P("src/Alpha/main.ts"));
  EXPECT_TRUE(Cycle(watcher_).empty());
  fs::rename(P("src/Alpha/qmconfig.ts"), P("src/Alpha/config.ts"));
  EXPECT_TRUE(Cycle(watcher_).empty());
  fs::permissions(P("src/Alpha/data.json"), fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(Cycle(watcher_).empty());

  // The next save of a created or renamed file is a modification.
  Touch(P("src/Alpha/new.ts"));
  EXPECT_EQ(EventPaths(Cycle(watcher_)), std::vector<std::string>{P("src/Alpha/new.ts")});
  Touch(P("src/Alpha/config.ts"));
  EXPECT_EQ(EventPaths(Cycle(watcher_)), std::vector<std::string>{P("src/Alpha/config.ts")});
}

TEST_F(WatcherTest, OneReportPerCycleAndTheRestIsNotCarriedOver) {
  Touch(P("src/Alpha/qmconfig.ts"));
  Touch(P("src/Alpha/main.ts"));
  Touch(P("package.json"));
  // Path order decides which one goes out.
  EXPECT_EQ(EventPaths(Cycle(watcher_)), std::vector<std::string>{P("package.json")});
  // The snapshot was replaced although the cycle stopped early.
  EXPECT_TRUE(Cycle(watcher_).empty());
}

TEST_F(WatcherTest, WithoutFiltersEveryKindOfChangeIsReportedInPathOrder) {
  Watcher all;
  all.AddNameFilter(std::regex(kPattern));
  ASSERT_THAT(all.AddRecursive(P("src/Alpha")), IsOk());
  dir_.Write("src/Alpha/b.ts", "x");     // created
  fs::remove(P("src/Alpha/data.json"));  // removed
  Touch(P("src/Alpha/main.ts"));         // modified
  fs::permissions(P("src/Alpha/qmconfig.ts"), fs::perms::owner_exec, fs::perm_options::add);
  std::vector<Handoff> got = Cycle(all);
  ASSERT_EQ(got.size(), 4u);
  const std::pair<Op, const char*> want[] = {{Op::kCreate, "src/Alpha/b.ts"},
                                             {Op::kRemove, "src/Alpha/data.json"},
                                             {Op::kModify, "src/Alpha/main.ts"},
                                             {Op::kChmod, "src/Alpha/qmconfig.ts"}};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].event.op, want[i].first) << i;
    EXPECT_EQ(got[i].event.path, P(want[i].second)) << i;
  }

  all.SetMaxEvents(2);
  for (const char* file : {"src/Alpha/b.ts", "src/Alpha/main.ts", "src/Alpha/qmconfig.ts"}) {
    Touch(P(file));
  }
  EXPECT_EQ(EventPaths(Cycle(all)),
            (std::vector<std::string>{P("src/Alpha/b.ts"), P("src/Alpha/main.ts")}));
  EXPECT_TRUE(Cycle(all).empty());
}

TEST(WatcherRootTest, ARootThatNoLongerExistsIsAnError) {
  const struct {
    const char* name;
    bool recursive;
    bool rename;
  } cases[] = {{"tree removed", true, false},
               {"tree renamed", true, true},
               {"folder removed", false, false},
               {"folder renamed", false, true}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    dir.Write("root/sub/a.ts", "x");
    std::string root = dir.path() + "/root";
    Watcher watcher;
    ConfigureLikeServe(watcher);
    ASSERT_THAT(c.recursive ? watcher.AddRecursive(root) : watcher.AddFolder(root), IsOk());
    if (c.rename) {
      fs::rename(root, dir.path() + "/moved");
    } else {
      fs::remove_all(root);
    }
    for (int cycle = 0; cycle < 2; ++cycle) {  // and again while it stays missing
      std::vector<Handoff> got = Cycle(watcher);
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(got[0].kind, Handoff::Kind::kError) << c.name;
      EXPECT_EQ(got[0].error, "error: watched file or folder deleted") << c.name;
    }
  }
}

TEST(WatcherRootTest, RegistrationListsAtOnceAndReturnsItsFailure) {
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  Watcher watcher;
  ConfigureLikeServe(watcher);
  base::Status registered = watcher.AddRecursive(dir.path() + "/missing");
  EXPECT_THAT(registered, FailsWith(dir.path() + "/missing"));
  EXPECT_NE(registered.message(), kRootDeletedError);

  // A save right after registration is a modification: registration took the
  // first snapshot. The failed registration left no watch behind.
  ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src/../src/"), IsOk());
  Touch(dir.path() + "/src/a.ts");
  EXPECT_EQ(EventPaths(Cycle(watcher)), std::vector<std::string>{dir.path() + "/src/a.ts"});
}

// Holds every descriptor the process may still open, under a lowered soft
// limit, and gives them all back at the end of its scope.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) held_.push_back(fd);
    error_ = errno;
  }
  ~DescriptorsExhausted() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  int error() const { return error_; }

 private:
  struct rlimit saved_ {};
  std::vector<int> held_;
  int error_ = 0;
};

TEST(WatcherRootTest, CyclesWithoutDescriptorsAreMissedAndLoggedOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime opens files of its own (the process's memory map
  // when a thread starts) and ends the process when it can't.
  GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
#endif
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  Watcher watcher;
  ConfigureLikeServe(watcher);
  std::vector<int> observed;  // a missed cycle looked at nothing: it is not observed
  watcher.SetCycleObserver([&](int reports) { observed.push_back(reports); });
  ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src"), IsOk());
  EXPECT_TRUE(Cycle(watcher).empty());
  Touch(dir.path() + "/src/a.ts");

  testing::internal::CaptureStderr();  // opens its file while it still can
  std::vector<Handoff> starved;
  {
    DescriptorsExhausted exhausted;
    ASSERT_EQ(exhausted.error(), EMFILE);
    for (int cycle = 0; cycle < 3; ++cycle) {
      for (Handoff& item : Cycle(watcher)) starved.push_back(std::move(item));
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(starved.empty());
  EXPECT_EQ(testsupport::CountOccurrences(log, "\n"), 1) << log;
  EXPECT_THAT(log, HasSubstr(" watcher: missed a polling cycle: open " + dir.path() +
                             "/src: Too many open files\n"));
  // The change made meanwhile is found by the next complete cycle.
  EXPECT_EQ(EventPaths(Cycle(watcher)), std::vector<std::string>{dir.path() + "/src/a.ts"});
  EXPECT_EQ(observed, (std::vector<int>{0, 1}));
}

// A folder the watcher cannot read. Root reads everything, so the check runs
// in a child process that gives up root first when it has it.
TEST(WatcherRootTest, AnUnreadableSubfolderIsAnError) {
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  std::string src = dir.path() + "/src";
  EXPECT_EXIT(
      {
        if (::geteuid() == 0) {
          ::chmod(dir.path().c_str(), 0755);
          ::chmod(src.c_str(), 0777);
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::fprintf(stderr, "cannot drop root\n");
            std::_Exit(2);
          }
        }
        fs::create_directory(src + "/locked");
        Watcher watcher;
        ConfigureLikeServe(watcher);
        if (!watcher.AddRecursive(src).ok()) std::_Exit(3);
        ::chmod((src + "/locked").c_str(), 0);
        std::vector<Handoff> got = Cycle(watcher);
        bool listed_error = got.size() == 1 && got[0].kind == Handoff::Kind::kError &&
                            got[0].error.find(src + "/locked") != std::string::npos &&
                            got[0].error != kRootDeletedError;
        Watcher again;
        base::Status registered = again.AddRecursive(src);
        std::fprintf(stderr, "cycle: %s\nregistration: %s\n",
                     got.empty() ? "(nothing)" : got[0].error.c_str(),
                     registered.ok() ? "(none)" : registered.message().c_str());
        std::_Exit(listed_error && !registered.ok() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Permission denied");
}

TEST(WatcherStartTest, RejectsAPauseThatIsNotPositive) {
  Watcher watcher;
  for (auto pause : {0ms, -5ms}) {
    EXPECT_THAT(watcher.Start({pause}), FailsWith("positive"));
  }
}

TEST(WatcherStartTest, FirstCycleAtOnceSecondStartFailsCloseEndsPolling) {
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  Watcher watcher;
  ConfigureLikeServe(watcher);
  ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src"), IsOk());
  Touch(dir.path() + "/src/a.ts");

  base::Status result = base::Status::Error("not returned");
  // An hour's pause: the report can only come from a cycle run at the start.
  std::thread poller([&] { result = watcher.Start({1h}); });
  auto item = watcher.NextFor(60s);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->event.path, dir.path() + "/src/a.ts");

  EXPECT_THAT(watcher.Start({20ms}), FailsWith("already started"));

  watcher.Close();  // cuts the hour short
  poller.join();
  EXPECT_THAT(result, IsOk());
  EXPECT_EQ(watcher.Next().kind, Handoff::Kind::kClosed);
  EXPECT_EQ(watcher.Next().kind, Handoff::Kind::kClosed);
}

TEST(WatcherStartTest, PollerWaitsForTheReceiverAndQueuesNothing) {
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  Watcher watcher;
  ConfigureLikeServe(watcher);
  // Polling alone, so that cycles come every pause whatever the events.
  InotifyCalls no_events;
  no_events.init = [](int) {
    errno = ENOSYS;
    return -1;
  };
  watcher.SetInotifyCalls(no_events);
  ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src"), IsOk());
  CycleCounter cycles;
  cycles.Observe(watcher);
  testing::internal::CaptureStderr();  // the line saying so
  std::thread poller([&] { watcher.Start({20ms}).IgnoreError(); });

  Touch(dir.path() + "/src/a.ts");
  std::this_thread::sleep_for(300ms);  // many pauses' worth; the receiver is away
  auto item = watcher.NextFor(60s);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->event.path, dir.path() + "/src/a.ts");
  // One save, one report, however long the poller waited: two more cycles
  // end with nothing handed over (a cycle that had more to hand over would
  // still be waiting for its receiver).
  cycles.WaitFor(cycles.Count() + 2);
  EXPECT_EQ(watcher.NextFor(0ms), std::nullopt);

  // Later saves still come through.
  Touch(dir.path() + "/src/a.ts");
  item = watcher.NextFor(60s);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->event.path, dir.path() + "/src/a.ts");

  watcher.Close();
  poller.join();
  testing::internal::GetCapturedStderr();
}

TEST(WatcherStartTest, CloseReleasesAPollerWaitingInTheHandOff) {
  testsupport::TempDir dir;
  dir.Write("src/a.ts", "x");
  Watcher watcher;
  ConfigureLikeServe(watcher);
  ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src"), IsOk());
  Touch(dir.path() + "/src/a.ts");
  base::Status result = base::Status::Error("not returned");
  std::thread poller([&] { result = watcher.Start({20ms}); });
  std::this_thread::sleep_for(100ms);  // wherever the poller is by now, Close must end it
  watcher.Close();
  poller.join();
  EXPECT_THAT(result, IsOk());
  EXPECT_EQ(watcher.Next().kind, Handoff::Kind::kClosed);
}

// The serve loop's watcher polling once an hour on a thread of its own: a
// report that comes sooner was woken by a file event. Every file is an hour
// old, so whatever a test writes has another modification time.
class WatcherEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"package.json", "src/a.ts", "src/b.ts", "src/c.ts", "src/z.ts",
          "src/Alpha/deep/nested.ts", "outside/x.ts", "outside/Tree/deep/y.ts"}) {
      dir_.Write(file, "x");
      Touch(P(file), -1h);
    }
    ConfigureLikeServe(watcher_);
    cycles_.Observe(watcher_);
    ASSERT_THAT(watcher_.AddFolder(dir_.path()), IsOk());
    ASSERT_THAT(watcher_.AddRecursive(P("src")), IsOk());
  }
  void TearDown() override {
    watcher_.Close();
    if (poller_.joinable()) poller_.join();
  }
  std::string P(const std::string& relative) const { return dir_.path() + "/" + relative; }

  // Polling once an hour unless a test says otherwise, events settling as
  // the program's do.
  void Start(std::chrono::milliseconds pause = 1h) {
    pace_.pause = pace_.whole_pause = pause;
    poller_ = std::thread([this] { EXPECT_THAT(watcher_.Start(pace_), IsOk()); });
    WaitForCycles(1);  // the first one runs at once
  }
  void WaitForCycles(int n) {
    ASSERT_TRUE(cycles_.WaitFor(n)) << cycles_.Count() << " cycles, waited for " << n;
  }
  // A save of one file, as a table row gives it.
  struct Save {
    const char* name;
    const char* path;
    std::function<void(const std::string&)> save;
  };
  // Each save is one report: in path order, so that a second report of one
  // would come before the next's, and before that of a last touch.
  void ExpectOneReportEach(const std::vector<Save>& saves) {
    for (const Save& save : saves) {
      SCOPED_TRACE(save.name);
      save.save(P(save.path));
      EXPECT_EQ(NextReport(), P(save.path));
    }
    Touch(P("src/z.ts"));
    EXPECT_EQ(NextReport(), P("src/z.ts"));
  }

  // The path of the next report.
  std::string NextReport() {
    auto item = watcher_.NextFor(60s);
    if (!item) return "(nothing in a minute)";
    EXPECT_EQ(item->kind, Handoff::Kind::kEvent) << item->error;
    return item->event.path;
  }

  testsupport::TempDir dir_;
  Watcher watcher_;
  Pace pace_{1h};
  std::thread poller_;
  CycleCounter cycles_;
};

TEST_F(WatcherEventsTest, AnEventWakesTheCycleThatAnHoursPauseWouldNotRunYet) {
  Start();
  const struct {
    const char* name;
    const char* path;
    std::function<void(const std::string&)> change;
  } saves[] = {
      {"times changed", "src/a.ts", [](const std::string& path) { Touch(path); }},
      {"written", "src/b.ts",
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "y"; }},
      {"deep below src", "src/Alpha/deep/nested.ts",
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "y"; }},
      {"the working folder's own", "package.json",
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "y"; }},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.name);
    save.change(P(save.path));
    EXPECT_EQ(NextReport(), P(save.path));
  }
}

TEST_F(WatcherEventsTest, ASaveInSeveralStepsIsOneReport) {
  // Far longer than the test's own steps can be apart, however loaded the
  // machine; an editor's are as close as the default allows for.
  pace_.event_quiet = 400ms;
  pace_.event_settle_most = 10s;
  Start();
  ExpectOneReportEach({
      {"truncated, then written", "src/a.ts",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::write(fd, "new", 3), 3);
         ::close(fd);
       }},
      {"written beside, then renamed over", "src/b.ts",
       [](const std::string& path) {
         std::ofstream(path + ".new") << "new";
         fs::rename(path + ".new", path);
       }},
      {"removed, then written anew", "src/c.ts",
       [](const std::string& path) {
         fs::remove(path);
         std::ofstream(path) << "new";
       }},
  });
}

// A tracked file closed after writing, or renamed into place, is how a save
// ends: its cycle runs then, however long events would otherwise have to be
// quiet first.
TEST_F(WatcherEventsTest, TheLastStepOfASaveRunsTheCycleAtOnce) {
  pace_.event_quiet = pace_.event_settle_most = 1h;
  Start();
  std::ofstream(P("src/a.ts"), std::ios::app) << "y";
  EXPECT_EQ(NextReport(), P("src/a.ts"));
  std::ofstream(P("outside/x.ts.new")) << "y";
  fs::rename(P("outside/x.ts.new"), P("src/b.ts"));
  EXPECT_EQ(NextReport(), P("src/b.ts"));
}

// Bytes that change under a name whose modification time ends as it was
// (a tool that puts it back, or two saves within one tick of a coarse
// clock) are seen only by file events; polling alone keeps to the times.
TEST_F(WatcherEventsTest, AFileWrittenWithItsTimePutBackIsModified) {
  Start();
  ExpectOneReportEach({
      {"written in place", "src/a.ts",
       [](const std::string& path) {
         const auto time = fs::last_write_time(path);
         std::ofstream(path, std::ios::app) << "y";
         fs::last_write_time(path, time);
       }},
      {"written beside and renamed over", "src/b.ts",
       [](const std::string& path) {
         const auto time = fs::last_write_time(path);
         std::ofstream(path + ".new") << "y";
         fs::last_write_time(path + ".new", time);
         fs::rename(path + ".new", path);
       }},
  });
}

TEST_F(WatcherTest, WithoutFileEventsAWriteThatPutsTheTimeBackIsNotSeen) {
  const std::string path = P("src/Alpha/main.ts");
  const auto time = fs::last_write_time(path);
  std::ofstream(path, std::ios::app) << "y";
  fs::last_write_time(path, time);
  EXPECT_THAT(EventPaths(Cycle(watcher_)), testing::IsEmpty());
}

// A write through a hard link outside the watched folders raises no event
// there: a cycle that events woke lists only where they were, so it does
// not see it (a whole listing would report it first, in path order)...
TEST_F(WatcherEventsTest, ACycleThatEventsWokeListsOnlyWhereTheyWere) {
  fs::create_hard_link(P("src/Alpha/deep/nested.ts"), P("outside/link.ts"));
  Start();
  std::ofstream(P("outside/link.ts"), std::ios::app) << "y";
  Touch(P("outside/link.ts"));
  Touch(P("src/b.ts"));
  EXPECT_EQ(NextReport(), P("src/b.ts"));
}

// ...and the next whole listing does.
TEST_F(WatcherEventsTest, AWholeListingFindsWhatNoEventTold) {
  fs::create_hard_link(P("src/Alpha/deep/nested.ts"), P("outside/link.ts"));
  Start(200ms);
  std::ofstream(P("outside/link.ts"), std::ios::app) << "y";
  Touch(P("outside/link.ts"));
  EXPECT_EQ(NextReport(), P("src/Alpha/deep/nested.ts"));
}

// Each step raises one event, so it wakes one cycle, which lists after it.
TEST_F(WatcherEventsTest, FoldersThatAppearAreWatchedAndThoseThatGoAreDropped) {
  Start();
  int cycles = 1;
  fs::create_directory(P("src/New"));
  WaitForCycles(++cycles);
  // Only a watch on the new folder sees this.
  fs::rename(P("outside/x.ts"), P("src/New/x.ts"));
  WaitForCycles(++cycles);
  Touch(P("src/New/x.ts"));
  EXPECT_EQ(NextReport(), P("src/New/x.ts"));
  WaitForCycles(++cycles);

  fs::rename(P("outside/Tree"), P("src/Tree"));
  WaitForCycles(++cycles);
  Touch(P("src/Tree/deep/y.ts"));
  EXPECT_EQ(NextReport(), P("src/Tree/deep/y.ts"));
  WaitForCycles(++cycles);

  fs::rename(P("src/Tree"), P("src/Moved"));
  WaitForCycles(++cycles);
  Touch(P("src/Moved/deep/y.ts"));
  EXPECT_EQ(NextReport(), P("src/Moved/deep/y.ts"));
}

TEST(WatcherFallbackTest, WithoutFileEventsPollingAloneGoesOnAndSaysSoOnce) {
  InotifyCalls no_instance;
  no_instance.init = [](int) {
    errno = EMFILE;
    return -1;
  };
  // Watches run out when a folder is made while polling.
  InotifyCalls no_more_watches;
  no_more_watches.add_watch = [](int fd, const char* path, std::uint32_t mask) {
    if (std::string(path).find("/New") == std::string::npos) {
      return ::inotify_add_watch(fd, path, mask);
    }
    errno = ENOSPC;
    return -1;
  };
  const struct {
    const char* name;
    InotifyCalls calls;
    std::string why;
  } cases[] = {
      {"no inotify", no_instance, "inotify_init1: Too many open files"},
      {"the limit of watches", no_more_watches,
       "/src/New: the limit of watches is reached (/proc/sys/fs/inotify/max_user_watches)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    dir.Write("src/a.ts", "x");
    Watcher watcher;
    ConfigureLikeServe(watcher);
    watcher.SetInotifyCalls(c.calls);
    CycleCounter cycles;
    cycles.Observe(watcher);
    ASSERT_THAT(watcher.AddRecursive(dir.path() + "/src"), IsOk());

    testing::internal::CaptureStderr();
    std::thread poller([&] { watcher.Start({20ms}).IgnoreError(); });
    fs::create_directory(dir.path() + "/src/New");
    // A wait between two cycles that began after the folder's event.
    ASSERT_TRUE(cycles.WaitFor(cycles.Count() + 2));
    for (int save = 0; save < 2; ++save) {
      Touch(dir.path() + "/src/a.ts");
      auto item = watcher.NextFor(60s);
      ASSERT_TRUE(item.has_value());
      EXPECT_EQ(item->event.path, dir.path() + "/src/a.ts");
    }
    watcher.Close();
    poller.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testsupport::CountOccurrences(log, "\n"), 1) << log;
    EXPECT_THAT(log, HasSubstr(" watcher: file events not available, polling alone: "));
    EXPECT_THAT(log, HasSubstr(c.why + "\n"));
  }
}

}  // namespace
}  // namespace watch
