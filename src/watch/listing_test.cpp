/*
 * Checks the listing layer against real files: which names a filter tracks, which paths ListRoot
 * records and how a root is made absolute. The fixture's SetUp runs before each ListRootTest case,
 * so a case may change its tree without affecting the others. Those cases list part of the tree
 * into a Snapshot and mostly compare its keys with the exact expected set, so an extra path fails
 * as surely as a missing one.
 */
#include "watch/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "process.h"
#include "status_matchers.h"

namespace watch {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

// The escaped dot and the end anchor make this a test of the ending: "view.tsx" and "ts" fail, and
// so does "UP.TS", as case counts.
NameFilter ScriptFilter() { return NameFilter{{std::regex(R"(\.(ts|js|json)$)")}}; }

TEST(NameFilterTest, MatchesTheEntrysOwnNameEnding) {
  const struct {
    const char* name;
    bool tracked;
  } cases[] = {
      {"main.ts", true},    {"types.d.ts", true},    {"package.json", true}, {"a.js", true},
      {".hidden.ts", true}, {"view.tsx", false},     {"mod.mjs", false},     {"notes.md", false},
      {"UP.TS", false},     {"a.ts.bak", false},     {"a.ts\nb", false},     {"ts", false},
      {"logo.png", false},  {"tsconfig.json", true},
  };
  NameFilter filter = ScriptFilter();
  for (const auto& c : cases) EXPECT_EQ(filter.Matches(c.name), c.tracked) << c.name;
  // With no pattern at all, every name is tracked.
  EXPECT_TRUE(NameFilter{}.Matches("anything.md"));
}

std::set<std::string> Keys(const Snapshot& snapshot) {
  std::set<std::string> keys;
  for (const auto& [path, info] : snapshot) keys.insert(path);
  return keys;
}

class ListRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"package.json", "README.md", ".hidden.ts", "x.TS", "node_modules/pkg/package.json",
          "src/Alpha/main.ts", "src/Alpha/types.d.ts", "src/Alpha/view.tsx", "src/Alpha/mod.mjs",
          "src/Alpha/static/logo.png", "src/Alpha/a/b/c/nested.ts", "src/node_modules/x/i.js",
          "src/.cache/.h.json", "src/lib.ts/inner.json", "outside/behind.ts"}) {
      dir_.Write(file, "x");
    }
    // Both links sit inside src and point outside it, so a listing of src that followed the folder
    // link would show src/link/behind.ts.
    fs::create_directory_symlink(dir_.path() + "/outside", dir_.path() + "/src/link");
    fs::create_symlink(dir_.path() + "/outside/behind.ts", dir_.path() + "/src/alias.ts");
  }
  std::string P(const std::string& relative) const { return dir_.path() + "/" + relative; }
  testsupport::TempDir dir_;
};

TEST_F(ListRootTest, TreeDescendsEveryFolderButNoSymbolicLink) {
  Snapshot out;
  ASSERT_THAT(ListRoot(P("src"), true, ScriptFilter(), &out), IsOk());
  // src itself is missing because its name doesn't match. src/lib.ts is a folder with a matching
  // name, so it is both recorded and descended into.
  std::set<std::string> want = {P("src/Alpha/main.ts"),         P("src/Alpha/types.d.ts"),
                                P("src/Alpha/a/b/c/nested.ts"), P("src/node_modules/x/i.js"),
                                P("src/.cache/.h.json"),        P("src/lib.ts"),
                                P("src/lib.ts/inner.json"),     P("src/alias.ts")};
  EXPECT_EQ(Keys(out), want);
  EXPECT_TRUE(out.at(P("src/lib.ts")).is_dir);
  EXPECT_FALSE(out.at(P("src/alias.ts")).is_dir);
  // The link itself is recorded, not the file it points to.
  EXPECT_NE(out.at(P("src/alias.ts")).mode & S_IFMT, static_cast<unsigned>(S_IFREG));
}

TEST_F(ListRootTest, FolderListsDirectEntriesOnly) {
  Snapshot out;
  ASSERT_THAT(ListRoot(dir_.path(), false, ScriptFilter(), &out), IsOk());
  EXPECT_EQ(Keys(out), (std::set<std::string>{P("package.json"), P(".hidden.ts")}));
}

TEST_F(ListRootTest, RootIsTrackedOnlyWhenItsNameMatches) {
  Snapshot out;
  ASSERT_THAT(ListRoot(P("src/lib.ts"), true, ScriptFilter(), &out), IsOk());
  EXPECT_EQ(Keys(out), (std::set<std::string>{P("src/lib.ts"), P("src/lib.ts/inner.json")}));

  // A file as root: just itself.
  out.clear();
  // ListRoot returns right after recording a root that isn't a folder, before it opens anything.
  ASSERT_THAT(ListRoot(P("src/Alpha/main.ts"), false, ScriptFilter(), &out), IsOk());
  EXPECT_EQ(Keys(out), (std::set<std::string>{P("src/Alpha/main.ts")}));
}

TEST_F(ListRootTest, RecordsTheModificationTimeAtFullPrecision) {
  fs::file_time_type when =
      fs::last_write_time(P("src/Alpha/main.ts")) + std::chrono::nanoseconds(1);
  fs::last_write_time(P("src/Alpha/main.ts"), when);
  Snapshot first, second;
  ASSERT_THAT(ListRoot(P("src/Alpha/main.ts"), false, ScriptFilter(), &first), IsOk());
  fs::last_write_time(P("src/Alpha/main.ts"), when + std::chrono::nanoseconds(1));
  ASSERT_THAT(ListRoot(P("src/Alpha/main.ts"), false, ScriptFilter(), &second), IsOk());
  // The two writes differ by one nanosecond, so rounding anywhere between the file system and
  // EntryInfo would make this difference wrong. Each snapshot holds just the root file, so begin()
  // is that file.
  EXPECT_EQ(second.begin()->second.mtime - first.begin()->second.mtime,
            std::chrono::nanoseconds(1));
}

TEST_F(ListRootTest, MissingRootIsFlagged) {
  // The first path fails with ENOENT, the second with ENOTDIR because package.json is a file;
  // IsRootGone must accept both.
  for (const char* missing : {"nope", "package.json/below"}) {
    Snapshot out;
    base::Status listed = ListRoot(P(missing), true, ScriptFilter(), &out);
    EXPECT_THAT(listed, FailsWith(P(missing))) << missing;
    EXPECT_TRUE(IsRootGone(listed)) << missing;
  }
}

TEST(AbsoluteRootTest, JoinsWithTheWorkingFolderAndCleans) {
  std::string absolute;
  // The ".." cancels "a", the double slash becomes one and the trailing slash goes.
  ASSERT_THAT(AbsoluteRoot("/a/../b//c/", &absolute), IsOk());
  EXPECT_EQ(absolute, "/b/c");
  ASSERT_THAT(AbsoluteRoot("./src/", &absolute), IsOk());
  EXPECT_EQ(absolute, fs::current_path().string() + "/src");
}

}  // namespace
}  // namespace watch
