/*
 * Runs FileEvents against a temporary tree on disk and checks two things: whether queued events
 * would wake a polling cycle, and which folders they tell it to list again. The fixture builds the
 * tree and registers two roots. Its tests then change the disk and drain the queue through one
 * helper, which turns the news into a short string to compare. The last test swaps single inotify
 * calls for failing ones and checks the error text.
 */
#include "watch/file_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "process.h"
#include "status_matchers.h"

namespace watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FailsWith;
using testsupport::IsOk;

// The pattern is anchored at the end only, so main.ts matches while notes.md and .main.ts.swp do
// not. Folder names go through it too, which makes the folder src/lib.ts a tracked entry.
NameFilter ScriptFilter() { return NameFilter{{std::regex(R"(\.(ts|js|json)$)")}}; }

// A project watched as the serve loop watches it: the working folder's own
// entries and the whole src tree.
class FileEventsTest : public ::testing::Test {
 protected:
  // The tree is written before any watch exists, so building it queues nothing and the first step
  // of a test starts from an empty queue.
  void SetUp() override {
    for (const char* file : {"package.json", "README.md", "node_modules/pkg/package.json",
                             "src/Alpha/main.ts", "src/Alpha/notes.md", "src/Alpha/a/b/c/nested.ts",
                             "src/lib.ts/inner.txt", "outside/Tree/deep/x.ts"}) {
      dir_.Write(file, "x");
    }
    ASSERT_THAT(events_.Open(InotifyCalls{}), IsOk());
    // Not recursive: saving package.json here counts, saving node_modules/pkg/package.json does
    // not.
    ASSERT_THAT(events_.AddRoot(dir_.path(), false), IsOk());
    ASSERT_THAT(events_.AddRoot(P("src"), true), IsOk());
  }
  std::string P(const std::string& relative) const { return dir_.path() + "/" + relative; }

  // Whether what is queued by now would wake a cycle; `where` says where it
  // would look: "*" for everywhere, else "F <folder>" for a folder listed
  // again one level and "T <folder>" for one listed whole, relative to the
  // working folder.
  bool Wakes(std::string* where = nullptr) {
    // Fresh news for each call keeps one step's folders out of the next step's result; the Watcher
    // instead lets news pile up over several reads until a listing succeeds.
    bool wake = false;
    EventNews news;
    EXPECT_THAT(events_.ReadQueued(ScriptFilter(), &wake, &news), IsOk());
    if (where != nullptr) {
      where->clear();
      // The working folder itself becomes "." because cutting one character past its own length
      // would make substr throw.
      auto add = [&](const char* kind, const std::string& path) {
        if (!where->empty()) *where += "; ";
        *where += std::string(kind) + " " +
                  (path == dir_.path() ? "." : path.substr(dir_.path().size() + 1));
      };
      if (news.everything) {
        *where = "*";
      } else {
        // Folders come before trees, so removing src/Beta reads "F src/Beta; T src/Beta". The
        // expected strings depend on this order.
        for (const std::string& folder : news.folders) add("F", folder);
        for (const std::string& tree : news.trees) add("T", tree);
      }
    }
    return wake;
  }

  // Declared before events_, so it is destroyed after it: the watches end before the folder goes.
  testsupport::TempDir dir_;
  FileEvents events_;
};

// Each step starts from what the steps before it left; the kernel queues an
// event before the call that caused it returns, so nothing here waits.
TEST_F(FileEventsTest, WakesForWhatACycleMayFindAndFollowsTheTree) {
  const struct {
    const char* name;
    std::function<void()> change;
    bool wakes;
    // Empty in each step that must not wake. A write inside src/lib.ts expects "F src", since it
    // changes the times of a tracked entry that is listed in src.
    const char* where;  // as Wakes gives it
  } steps[] = {
      {"a tracked file saved deep below src", [&] { dir_.Write("src/Alpha/a/b/c/nested.ts", "y"); },
       true, "F src/Alpha/a/b/c"},
      {"a tracked file's times changed",
       [&] { fs::last_write_time(P("src/Alpha/main.ts"), fs::file_time_type::clock::now()); }, true,
       "F src/Alpha"},
      {"written beside under an untracked name", [&] { dir_.Write("src/Alpha/.main.ts.swp", "y"); },
       false, ""},
      {"then renamed over the tracked file",
       [&] { fs::rename(P("src/Alpha/.main.ts.swp"), P("src/Alpha/main.ts")); }, true,
       "F src/Alpha"},
      {"an untracked file saved", [&] { dir_.Write("src/Alpha/notes.md", "y"); }, false, ""},
      {"a tracked file of the working folder", [&] { dir_.Write("package.json", "y"); }, true,
       "F ."},
      {"an output folder in the working folder", [&] { dir_.Write("bundles/A/index.js", "y"); },
       false, ""},
      {"below the working folder's own entries",
       [&] { dir_.Write("node_modules/pkg/package.json", "y"); }, false, ""},
      {"an entry of a folder whose name is tracked",
       [&] { dir_.Write("src/lib.ts/more.txt", "y"); }, true, "F src"},
      {"a new folder below src", [&] { fs::create_directory(P("src/Beta")); }, true, "T src/Beta"},
      {"a file moved into the new folder",
       [&] { fs::rename(P("outside/Tree/deep/x.ts"), P("src/Beta/x.ts")); }, true, "F src/Beta"},
      {"a whole tree moved in", [&] { fs::rename(P("outside/Tree"), P("src/Tree")); }, true,
       "T src/Tree"},
      {"a file made deep in the moved tree", [&] { dir_.Write("src/Tree/deep/y.ts", "y"); }, true,
       "F src/Tree/deep"},
      {"the tree renamed within src", [&] { fs::rename(P("src/Tree"), P("src/Moved")); }, true,
       "T src/Moved; T src/Tree"},
      {"a file made below its new name", [&] { dir_.Write("src/Moved/deep/z.ts", "y"); }, true,
       "F src/Moved/deep"},
      {"the tree moved out of src", [&] { fs::rename(P("src/Moved"), P("outside/Gone")); }, true,
       "T src/Moved"},
      {"a file made in it out there", [&] { dir_.Write("outside/Gone/deep/w.ts", "y"); }, false,
       ""},
      {"a folder removed", [&] { fs::remove_all(P("src/Beta")); }, true, "F src/Beta; T src/Beta"},
      {"an untracked file after all that", [&] { dir_.Write("src/Alpha/other.md", "y"); }, false,
       ""},
      {"the tree's root removed", [&] { fs::remove_all(P("src")); }, true, "*"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    std::string where;
    // Has to run before the comparison below, as it fills `where`. It also drains the queue for
    // steps that expect no wake, so nothing leaks into the next one.
    EXPECT_EQ(Wakes(&where), step.wakes);
    EXPECT_EQ(where, step.where);
  }
}

TEST_F(FileEventsTest, AfterAnOverflowEveryFolderIsWatchedAgain) {
  // Stays 0 when the limit can't be read, which skips the test.
  int most = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> most;
  if (most <= 0 || most > 100000) GTEST_SKIP() << "queue limit " << most;
  // Two names in turn: the kernel folds an event into the one before it only
  // when they are alike.
  dir_.Write("src/Alpha/one.md", "x");
  dir_.Write("src/Alpha/two.md", "x");
  // One change more than the queue holds: a limit of 16384 gives 16385 changes, with nothing read
  // in between.
  for (int i = 0; i <= most; ++i) {
    fs::last_write_time(P(i % 2 ? "src/Alpha/one.md" : "src/Alpha/two.md"),
                        fs::file_time_type::clock::now());
  }
  // Its event is lost in the overflow.
  fs::create_directory(P("src/Late"));
  // Changes to .md files alone would not wake, so this result comes from the overflow.
  EXPECT_TRUE(Wakes());
  // No event announced src/Late, so this write is noticed only if the read above put a watch on
  // the new folder.
  dir_.Write("src/Late/a.ts", "x");
  EXPECT_TRUE(Wakes());
}

TEST(FileEventsFailureTest, SaysWhyEventsCantBeHad) {
  testsupport::TempDir dir;
  dir.Write("src/A/main.ts", "x");
  {
    FileEvents events;
    InotifyCalls calls;
    calls.init = [](int) {
      errno = EMFILE;
      return -1;
    };
    EXPECT_THAT(events.Open(calls), FailsWith("inotify_init1: Too many open files"));
  }
  {
    FileEvents events;
    InotifyCalls calls;
    // Only this call is replaced, so Open still succeeds and the failure appears at the first
    // root. The expected text names the watch limit, not the system's usual wording for ENOSPC,
    // which speaks of disk space.
    calls.add_watch = [](int, const char*, std::uint32_t) {
      errno = ENOSPC;
      return -1;
    };
    ASSERT_THAT(events.Open(calls), IsOk());
    EXPECT_THAT(events.AddRoot(dir.path() + "/src", true),
                FailsWith("inotify_add_watch " + dir.path() +
                          "/src: the limit of watches is reached "
                          "(/proc/sys/fs/inotify/max_user_watches)"));
  }
}

}  // namespace
}  // namespace watch
