// What the record of a build vouches for: a stamp stands for a file's bytes
// or a folder's listing only once the clock had moved clearly past its last
// change when the build began, else the next build reads it again.
#include "bundler/record_maker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "base/path.h"
#include "bundler/build_state.h"
#include "bundler/bundle.h"
#include "bundler/file_stamp.h"
#include "fake_backend.h"
#include "fake_files.h"
#include "process.h"

namespace bundler {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testsupport::Entry;
using testsupport::FakeFiles;
using testsupport::kMillisecondNs;
using testsupport::kSecondNs;

constexpr EntryKind kFolder = EntryKind::kFolder;
// When the build began, in the fake's times; the fake files and folders
// last changed at t=50 s unless a case says otherwise.
constexpr int64_t kBuildNs = 100 * kSecondNs;
constexpr int64_t kLongAgoNs = 50 * kSecondNs;
// A time with a sub-second part, `ms` before the build began.
constexpr int64_t Before(int64_t ms) { return kBuildNs - ms * kMillisecondNs; }

// A source A of project /p, whose main.ts the bundler read. The folders below
// src and those above the project were listed before the build (the
// snapshot); the project's node_modules, with a package scope, was not.
struct Project {
  FakeFiles files;
  Snapshot snapshot;
  BuildRecord next;
  std::unique_ptr<BuildRecord> previous;  // a rebuild's
  std::vector<std::pair<uint32_t, FolderRecord>> listed;

  static constexpr const char* kMain = "/p/src/A/main.ts";

  Project() {
    files.now = kBuildNs;
    files.PutFolder("/", {Entry("p", kFolder)}, kLongAgoNs);
    files.PutFolder("/p",
                    {Entry("node_modules", kFolder), Entry("src", kFolder), Entry("tsconfig.json")},
                    kLongAgoNs);
    files.PutFolder("/p/node_modules", {Entry("@scope", kFolder), Entry("x", kFolder)}, kLongAgoNs);
    files.PutFolder("/p/node_modules/@scope", {Entry("y", kFolder)}, kLongAgoNs);
    files.PutFolder("/p/src", {Entry("A", kFolder)}, kLongAgoNs);
    files.PutFolder("/p/src/A", {Entry("main.ts")}, kLongAgoNs);
    files.PutFile(kMain, kLongAgoNs, "main");
    snapshot.taken_ns = kBuildNs;
    for (const char* folder : {"/", "/p", "/p/src", "/p/src/A"}) ListBeforeBuild(folder);
  }

  // A listing taken before the bundler ran, from the fake as it is now.
  void ListBeforeBuild(const std::string& folder) {
    FolderRecord record = RecordListing(files.listings.at(folder), folder);
    record.stamp = files.stamps.at(folder);
    record.listed_ns = kBuildNs;
    snapshot.folders[folder] = record;
  }
  uint32_t Id(const std::string& path) { return next.paths.Intern(path); }
  BuildRecord& Previous() {
    if (!previous) previous = std::make_unique<BuildRecord>();
    return *previous;
  }
  RecordMaker Maker() {
    return RecordMaker(files, snapshot, previous.get(), std::move(listed), next);
  }
  // What a product read of `inputs` is recorded as, read now.
  SourceScript MadeOf(const std::vector<std::string>& inputs) {
    SourceScript made;
    for (const std::string& input : inputs) made.inputs.push_back(Id(input));
    Maker().MadeNow(made);
    return made;
  }
  const InputRecord& InputOf(const std::string& path) { return next.inputs.at(Id(path)); }
  const FolderRecord& FolderOf(const std::string& path) { return next.folders.at(Id(path)); }
};

// An input read now is known by its digest when it had settled before the
// build began: a stamp with a sub-second part 50 ms on, a whole-second one
// two seconds on. One recorded before with the same settled stamp keeps its
// record unread.
TEST(RecordMaker, AnInputIsKnownOnlyOnceItHadSettled) {
  const base::ContentDigest earlier = base::DigestOfBytes("read by the previous build");
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    bool known;
    bool read;  // its digest taken now
  } cases[] = {
      {"changed long before", [](Project&) {}, true, true},
      {"changed 60 ms before", [](Project& p) { p.files.PutFile(Project::kMain, Before(60)); },
       true, true},
      {"changed 40 ms before", [](Project& p) { p.files.PutFile(Project::kMain, Before(40)); },
       false, false},
      {"changed after the build began",
       [](Project& p) { p.files.PutFile(Project::kMain, kBuildNs + 300 * kMillisecondNs); }, false,
       false},
      {"whole seconds, changed 3 s before",
       [](Project& p) { p.files.PutFile(Project::kMain, kBuildNs - 3 * kSecondNs); }, true, true},
      {"whole seconds, changed 1 s before",
       [](Project& p) { p.files.PutFile(Project::kMain, kBuildNs - kSecondNs); }, false, false},
      {"whole seconds, changed 2 s before",
       [](Project& p) { p.files.PutFile(Project::kMain, kBuildNs - 2 * kSecondNs); }, false, false},
      {"changed while it was read",
       [](Project& p) {
         p.files.after_read = [&p](const std::string& path) {
           if (path == Project::kMain) p.files.stamps[path].changed_ns = kBuildNs;
         };
       },
       false, true},
      {"unreadable", [](Project& p) { p.files.digests.erase(Project::kMain); }, false, true},
      {"recorded before with the same stamp",
       [&](Project& p) {
         p.Previous().inputs[p.Id(Project::kMain)] = {p.files.stamps[Project::kMain], earlier,
                                                      true};
       },
       true, false},
      {"recorded before with the same stamp, not settled",
       [&](Project& p) {
         p.files.PutFile(Project::kMain, Before(10));
         p.Previous().inputs[p.Id(Project::kMain)] = {p.files.stamps[Project::kMain], earlier,
                                                      true};
       },
       false, false},
      {"recorded before with another stamp",
       [&](Project& p) {
         p.Previous().inputs[p.Id(Project::kMain)] = {p.files.StampAt(kLongAgoNs), earlier, true};
       },
       true, true},
      {"recorded before but not known",
       [&](Project& p) {
         p.Previous().inputs[p.Id(Project::kMain)] = {p.files.stamps[Project::kMain], earlier,
                                                      false};
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    c.change(project);
    const FileStamp stamp = project.files.stamps[Project::kMain];
    const auto digest = project.files.digests.find(Project::kMain);
    const std::optional<base::ContentDigest> now =
        digest == project.files.digests.end() ? std::nullopt : std::optional(digest->second);
    project.MadeOf({Project::kMain});
    const InputRecord& record = project.InputOf(Project::kMain);
    EXPECT_EQ(record.known, c.known);
    EXPECT_EQ(record.stamp, stamp);
    EXPECT_EQ(project.files.digested.size(), c.read ? 1u : 0u);
    if (c.known) {
      EXPECT_EQ(record.digest, c.read ? *now : earlier);
    }
  }
}

// A folder's record: a listing taken before the bundler ran stands for what
// it saw whatever the folder's stamp says, and so does the previous build's
// where the plan found the folder unchanged; one first listed after the
// bundler ran counts only if the folder had settled before the build began.
TEST(RecordMaker, AFolderListedLateIsKnownOnlyIfItHadSettled) {
  const std::string modules = "/p/node_modules";
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    bool known;
    bool listed_now;
  } cases[] = {
      {"changed long before", [](Project&) {}, true, true},
      {"changed 60 ms before", [&](Project& p) { p.files.stamps[modules].changed_ns = Before(60); },
       true, true},
      {"changed 10 ms before", [&](Project& p) { p.files.stamps[modules].changed_ns = Before(10); },
       false, true},
      {"whole seconds, changed 1 s before",
       [&](Project& p) {
         p.files.stamps[modules].changed_ns = p.files.stamps[modules].modified_ns =
             kBuildNs - kSecondNs;
       },
       false, true},
      {"changed after the build began",
       [&](Project& p) { p.files.stamps[modules].changed_ns = kBuildNs + kMillisecondNs; }, false,
       true},
      {"changed while it was listed",
       [&](Project& p) {
         p.files.after_read = [&p, modules](const std::string& path) {
           if (path == modules) p.files.stamps[path].changed_ns = kBuildNs;
         };
       },
       false, true},
      {"listed before the bundler ran, changed 10 ms before",
       [&](Project& p) {
         p.files.stamps[modules].changed_ns = Before(10);
         FolderRecord record = RecordListing(p.files.listings[modules], modules);
         record.stamp = p.files.stamps[modules];
         p.listed.emplace_back(p.Id(modules), record);
       },
       true, false},
      {"in the previous record, which the plan found unchanged",
       [&](Project& p) {
         FolderRecord record = RecordListing(p.files.listings[modules], modules);
         record.stamp = p.files.stamps[modules];
         p.Previous().folders[p.Id(modules)] = record;
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    c.change(project);
    project.MadeOf({Project::kMain});
    EXPECT_EQ(project.FolderOf(modules).known, c.known);
    EXPECT_EQ(project.FolderOf(modules).whole,
              RecordListing(project.files.listings[modules], modules).whole);
    EXPECT_EQ(std::count(project.files.listed.begin(), project.files.listed.end(), modules),
              c.listed_now ? 1 : 0);
  }

  // A folder in the snapshot is not listed again, however lately it changed,
  // and the snapshot is left as it was.
  Project project;
  project.files.stamps["/p/src/A"].changed_ns = Before(1);
  project.ListBeforeBuild("/p/src/A");
  const FolderRecord before = project.snapshot.folders.at("/p/src/A");
  project.MadeOf({Project::kMain});
  EXPECT_TRUE(project.FolderOf("/p/src/A").known);
  EXPECT_THAT(project.files.listed, Not(Contains("/p/src/A")));
  EXPECT_EQ(project.snapshot.folders.at("/p/src/A").whole, before.whole);
  EXPECT_EQ(project.snapshot.folders.at("/p/src/A").nested, before.nested);
}

// A folder the settings point the resolver to that is not there (a paths
// target not made yet) is known to be missing, however lately the folders
// above it changed: what it held while the bundler ran and the bundler used
// is an input. One that comes back while it is listed is not known.
TEST(RecordMaker, AMissingFolderIsKnownAsMissing) {
  struct Case {
    const char* name;
    int64_t project_changed_ns;  // /p, which holds the missing /p/lib
    bool appears;                // while it is listed
    bool known;
  } cases[] = {
      {"above changed long before", kLongAgoNs, false, true},
      {"above changed after the build began", kBuildNs + kMillisecondNs, false, true},
      {"made while it was listed", kLongAgoNs, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    project.files.PutFile(
        "/p/tsconfig.json", kLongAgoNs,
        R"({"compilerOptions": {"baseUrl": ".", "paths": {"@x/*": ["lib/alt/*"]}}})");
    project.files.stamps["/p"].changed_ns = c.project_changed_ns;
    if (c.appears) {
      project.files.after_read = [&project](const std::string& path) {
        if (path == "/p/lib/alt") project.files.PutFolder(path, {}, kBuildNs);
      };
    }
    RecordMaker maker = project.Maker();
    SourceScript made;
    made.inputs = {project.Id(Project::kMain)};
    maker.MadeNow(made);
    maker.RecordSettings();
    ASSERT_TRUE(project.next.folders.count(project.Id("/p/lib/alt")));
    EXPECT_FALSE(project.FolderOf("/p/lib/alt").stamp.exists);
    EXPECT_EQ(project.FolderOf("/p/lib/alt").known, c.known);
  }
}

// What a product read depends on: its inputs' folders whole, every folder
// above them for what the resolver looks for there, and the node_modules
// folders those hold, with their package scopes, whole.
TEST(RecordMaker, RecordsTheFoldersTheResolverLooksIn) {
  Project project;
  const SourceScript made = project.MadeOf({Project::kMain});
  std::vector<std::string> whole;
  std::vector<std::string> above;
  for (uint32_t id : made.folders) whole.push_back(project.next.paths.Path(id));
  for (uint32_t id : made.above) above.push_back(project.next.paths.Path(id));
  EXPECT_THAT(whole, ElementsAre("/p/src/A", "/p/node_modules", "/p/node_modules/@scope"));
  EXPECT_THAT(above, ElementsAre("/p/src", "/p", "/"));
}

// A product carried from the previous build keeps the records the plan
// vouched for, read or not: nothing is read again.
TEST(RecordMaker, ACarriedProductKeepsItsRecords) {
  Project project;
  const base::ContentDigest earlier = base::DigestOfBytes("read by the previous build");
  project.files.PutFile(Project::kMain, Before(1));
  project.Previous().inputs[project.Id(Project::kMain)] = {project.files.StampAt(kLongAgoNs),
                                                           earlier, true};
  FolderRecord modules;
  modules.known = true;
  project.Previous().folders[project.Id("/p/node_modules")] = modules;
  SourceScript made;
  made.inputs = {project.Id(Project::kMain)};
  made.folders = {project.Id("/p/src/A"), project.Id("/p/node_modules")};
  project.Maker().Carried(made);
  EXPECT_TRUE(project.InputOf(Project::kMain).known);
  EXPECT_EQ(project.InputOf(Project::kMain).digest, earlier);
  EXPECT_THAT(project.files.digested, IsEmpty());
  EXPECT_THAT(project.files.listed, IsEmpty());
  EXPECT_TRUE(project.FolderOf("/p/node_modules").known);
}

// The settings files in the input's folder and every one above it, found or
// not, and every file a TypeScript settings file's `extends` looked at, found
// or not: one appearing at any of those places changes the settings.
TEST(RecordMaker, RecordsEverySettingsFileLookedAtFoundOrNot) {
  Project project;
  project.files.PutFile("/p/tsconfig.json", kLongAgoNs,
                        R"({"extends": "./base", "compilerOptions": {"baseUrl": "./lib"}})");
  project.files.PutFile("/p/base.json", kLongAgoNs, "{}");
  project.files.PutFile("/p/src/A/package.json", kLongAgoNs, "{}");
  project.files.PutFolder("/p/lib", {Entry("util.ts")}, kLongAgoNs);
  RecordMaker maker = project.Maker();
  SourceScript made;
  made.inputs = {project.Id(Project::kMain)};
  maker.MadeNow(made);
  maker.RecordSettings();
  EXPECT_TRUE(maker.SettingsSettled());

  std::vector<std::string> found;
  std::vector<std::string> missing;
  for (const auto& [path, stamp] : project.next.settings) {
    (stamp.exists ? found : missing).push_back(path);
  }
  EXPECT_THAT(found, ElementsAre("/p/base.json", "/p/src/A/package.json", "/p/tsconfig.json"));
  EXPECT_THAT(missing, IsSupersetOf({"/jsconfig.json", "/package.json", "/tsconfig.json", "/p/base",
                                     "/p/jsconfig.json", "/p/package.json", "/p/src/jsconfig.json",
                                     "/p/src/package.json", "/p/src/tsconfig.json",
                                     "/p/src/A/jsconfig.json", "/p/src/A/tsconfig.json"}));
  EXPECT_EQ(missing.size(), 11u);
  // The folder baseUrl points bare imports to.
  ASSERT_EQ(project.next.resolver_folders.size(), 1u);
  EXPECT_EQ(project.next.paths.Path(project.next.resolver_folders[0]), "/p/lib");
  EXPECT_TRUE(project.FolderOf("/p/lib").known);
}

// Settings have no record of their own to mark unknown: one that changed
// too lately, or a file its chain found, leaves the build without a record.
// A missing one has nothing to settle.
TEST(RecordMaker, SettingsThatHadNotSettledLeaveNoRecord) {
  struct Case {
    const char* name;
    const char* path;
    int64_t changed_ns;
    bool settled;
  } cases[] = {
      {"a settings file, long before", "/p/tsconfig.json", kLongAgoNs, true},
      {"a settings file, 60 ms before", "/p/tsconfig.json", Before(60), true},
      {"a settings file, 10 ms before", "/p/tsconfig.json", Before(10), false},
      {"a package.json, whole seconds, 1 s before", "/p/src/A/package.json", kBuildNs - kSecondNs,
       false},
      {"a package.json, whole seconds, 3 s before", "/p/src/A/package.json",
       kBuildNs - 3 * kSecondNs, true},
      {"a file its extends found, 10 ms before", "/p/base.json", Before(10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    project.files.PutFile("/p/tsconfig.json", kLongAgoNs, R"({"extends": "./base.json"})");
    project.files.PutFile("/p/base.json", kLongAgoNs, "{}");
    project.files.PutFile(c.path, c.changed_ns, project.files.texts[c.path]);
    RecordMaker maker = project.Maker();
    SourceScript made;
    made.inputs = {project.Id(Project::kMain)};
    maker.MadeNow(made);
    EXPECT_EQ(maker.Settings(), c.settled);
    EXPECT_TRUE(project.next.settings.count(c.path));
  }
}

// Through a whole build: every folder below src and above the project is
// listed before each build, rebuilds included, and a file saved a moment
// before a build is read again by the next one, though nothing changed.
class RebuildTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteSource("Alpha", "config", "main");
    backend_.modules[dir_.path() + "/src/Alpha/qmconfig.ts"] = {R"({"name":"Alpha"})", {}, {}};
  }
  BundleResult Build() {
    return Bundle(dir_.path(), "", testsupport::FakeTools(backend_, reporter_), &state_);
  }
  std::vector<std::vector<std::string>> ScriptRuns() { return backend_.RunsOf(RunKind::kScripts); }

  testsupport::TempDir dir_;
  testsupport::FakeBackend backend_;
  testsupport::RecordingReporter reporter_;
  testsupport::LaterClock clock_;
  BuildState state_{clock_};
};

TEST_F(RebuildTrustTest, EveryBuildListsTheFoldersBelowSrcAndAboveTheProject) {
  dir_.Write("src/Alpha/lib/deep/util.ts", "util");
  std::vector<std::string> expected = {dir_.path() + "/src", dir_.path() + "/src/Alpha",
                                       dir_.path() + "/src/Alpha/lib",
                                       dir_.path() + "/src/Alpha/lib/deep"};
  for (std::string folder = dir_.path();; folder = base::DirName(folder)) {
    expected.push_back(folder);
    if (folder == "/") break;
  }
  for (int build = 0; build < 3; ++build) {
    SCOPED_TRACE(build);
    ASSERT_EQ(Build().outcome, BundleResult::Outcome::kClean)
        << testing::PrintToString(reporter_.Lines());
    EXPECT_THAT(clock_.TakeListed(), IsSupersetOf(expected));
  }
  // The last two carried everything.
  EXPECT_EQ(ScriptRuns().size(), 1u);
}

TEST_F(RebuildTrustTest, AFileSavedAMomentBeforeItsBuildIsReadAgainByTheNext) {
  const std::string main = dir_.path() + "/src/Alpha/main.ts";
  clock_.at_ns = StampOf(main).changed_ns + 10 * kMillisecondNs;
  ASSERT_EQ(Build().outcome, BundleResult::Outcome::kClean);
  clock_.at_ns.reset();
  ASSERT_EQ(Build().outcome, BundleResult::Outcome::kClean);
  ASSERT_EQ(Build().outcome, BundleResult::Outcome::kClean);
  // Bundled by the first build, again by the second, carried by the third.
  EXPECT_THAT(ScriptRuns(), ElementsAre(ElementsAre("Alpha/index"), ElementsAre("Alpha/index")));
}

}  // namespace
}  // namespace bundler
