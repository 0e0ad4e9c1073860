// A whole build in-process, on a fake bundler: what it writes, what it
// reports and how it ends.
#include "bundler/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>

#include "base/log.h"
#include "bundler/build_state.h"
#include "bundler/file_probe.h"
#include "bundler/output_folder.h"
#include "bundler/script_pass.h"
#include "fake_backend.h"
#include "fake_files.h"
#include "faulty_disk.h"
#include "process.h"

namespace bundler {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::FakeBackend;
using testsupport::FakeModule;
using testsupport::LaterClock;
using testsupport::RecordingReporter;
using testsupport::TempDir;
using Outcome = BundleResult::Outcome;

BundlerError At(std::string text, std::string file, uint32_t line, uint32_t column) {
  return {std::move(text), Location{std::move(file), line, column}};
}

class BundleTest : public testing::Test {
 protected:
  // A source whose configuration evaluates to `metadata` (see FakeTools).
  void Source(const std::string& name, const std::string& metadata = "") {
    dir_.WriteSource(name, "config of " + name, "main of " + name);
    backend_.modules[Path("src/" + name + "/qmconfig.ts")] = {
        metadata.empty() ? R"({"name":")" + name + R"("})" : metadata, {}, {}};
    backend_.modules[Path("src/" + name + "/main.ts")] = {"script of " + name + "\n", {}, {}};
  }
  std::string Path(const std::string& relative) { return dir_.path() + "/" + relative; }
  FakeModule& Module(const std::string& relative) { return backend_.modules[Path(relative)]; }

  BundleResult Build(BuildState* state = nullptr, Disk* disk = nullptr) {
    BuildTools tools = testsupport::FakeTools(backend_, reporter_);
    tools.explain = explain_;
    if (disk) tools.disk = disk;
    return Bundle(dir_.path(), "", tools, state);
  }
  // The log and numbered lines after the first one, which names the base directory.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines = reporter_.Lines();
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), "bundler: base directory: " + dir_.path());
      lines.erase(lines.begin());
    }
    return lines;
  }

  TempDir dir_;
  FakeBackend backend_;
  RecordingReporter reporter_;
  bool explain_ = false;
};

TEST_F(BundleTest, ACleanBuildWritesTheRepositoryAndSaysWhatItDid) {
  Source("Alpha");
  Source("Beta", R"({"name":"B","version":"1.0"})");
  EXPECT_EQ(Build().outcome, Outcome::kClean);
  EXPECT_THAT(
      Lines(),
      ElementsAre("bundler: project transpiled: T", "bundler: generated info for Alpha: T",
                  "bundler: generated info for Beta: T", "bundler: generated versioning file: T"));
  EXPECT_EQ(dir_.Read("bundles/Alpha/index.js"), "script of Alpha\n");
  EXPECT_EQ(dir_.Read("bundles/Beta/info.json"), R"({"name":"B","version":"1.0","id":"Beta"})");
  EXPECT_THAT(
      dir_.Read("bundles/versioning.json"),
      HasSubstr(
          R"("sources":[{"id":"Alpha","name":"Alpha"},{"id":"Beta","name":"B","version":"1.0"}]})"));
  EXPECT_TRUE(dir_.Exists("bundles/shims.js"));
  EXPECT_TRUE(dir_.Exists("bundles/index.html"));
  // One run of each kind, over every source, the scripts injected with the shim module.
  EXPECT_THAT(backend_.RunsOf(RunKind::kScripts),
              ElementsAre(ElementsAre("Alpha/index", "Beta/index")));
  EXPECT_THAT(backend_.RunsOf(RunKind::kConfigs),
              ElementsAre(ElementsAre("Alpha/qmconfig", "Beta/qmconfig")));
  // Scripts are written beside the output folder and name the published
  // shim module; configurations stay in memory.
  for (const RunRequest& run : backend_.Runs()) {
    EXPECT_EQ(run.working_dir, dir_.path());
    if (run.kind == RunKind::kScripts) {
      EXPECT_EQ(run.out_dir, Path(".bundles.build"));
      EXPECT_EQ(run.inject, Path("bundles/shims.js"));
    } else {
      EXPECT_EQ(run.out_dir, Path("bundles"));
    }
  }
  EXPECT_FALSE(dir_.Exists(".bundles.build"));
}

// The bundler's errors are reported in the run's order, with their places
// where they have one; the source they belong to is left out, the others
// build as if it were not there.
TEST_F(BundleTest, AFailedScriptRunCostsOnlyTheSourceItsErrorsBelongTo) {
  Source("Alpha");
  Source("Beta");
  Module("src/Beta/main.ts").errors = {At("Unexpected \";\"", "src/Beta/main.ts", 3, 14),
                                       {"Something without a place", std::nullopt}};
  EXPECT_EQ(Build().outcome, Outcome::kReported);
  EXPECT_THAT(Lines(), ElementsAre("Unexpected \";\"", "bundler:   at src/Beta/main.ts:3:14",
                                   "Something without a place", "bundler: project transpiled: T",
                                   "bundler: generated info for Alpha: T",
                                   "bundler: generated info for Beta: T",
                                   "bundler: generated versioning file: T",
                                   "bundler: 1 of 2 sources published; not published: Beta "
                                   "(src/Beta/main.ts:3:14)"));
  EXPECT_EQ(dir_.Read("bundles/Alpha/index.js"), "script of Alpha\n");
  EXPECT_TRUE(dir_.Exists("bundles/Alpha/info.json"));
  EXPECT_FALSE(dir_.Exists("bundles/Beta"));
  EXPECT_THAT(dir_.Read("bundles/versioning.json"),
              HasSubstr(R"("sources":[{"id":"Alpha","name":"Alpha"}]})"));
  // The failed run, then the source in whose folder the error lies apart
  // from the others.
  EXPECT_THAT(backend_.RunsOf(RunKind::kScripts),
              ElementsAre(ElementsAre("Alpha/index", "Beta/index"), ElementsAre("Alpha/index"),
                          ElementsAre("Beta/index")));
}

// A failed evaluation or configuration run costs its own source's metadata,
// with a numbered line or the run's errors. A failure without a place (an
// evaluation whose process ended) names the source's configuration file.
TEST_F(BundleTest, ConfigurationFailuresAreReportedInTheirPlaces) {
  Source("Alpha");
  Source("Beta", "throw Error: boom at 1:2");
  Source("Delta", "throw the configuration worker ended unexpectedly (killed by signal 9)");
  Source("Gamma");
  Module("src/Alpha/qmconfig.ts").errors = {At("Expected \"}\"", "src/Alpha/qmconfig.ts", 1, 5)};
  EXPECT_EQ(Build().outcome, Outcome::kReported);
  EXPECT_THAT(
      Lines(),
      ElementsAre("Expected \"}\"", "bundler:   at src/Alpha/qmconfig.ts:1:5",
                  "bundler: project transpiled: T", "out: 1 err: Error: boom at 1:2",
                  "bundler: generated info for Beta: T",
                  "out: 1 err: the configuration worker ended unexpectedly (killed by signal 9) "
                  "at src/Delta/qmconfig.ts",
                  "bundler: generated info for Delta: T", "bundler: generated info for Gamma: T",
                  "bundler: generated versioning file: T",
                  "bundler: 1 of 4 sources published; not published: Alpha "
                  "(src/Alpha/qmconfig.ts:1:5), Beta (Error: boom at 1:2), Delta (the "
                  "configuration worker ended unexpectedly (killed by signal 9) at "
                  "src/Delta/qmconfig.ts)"));
  EXPECT_THAT(dir_.Read("bundles/versioning.json"),
              HasSubstr(R"("sources":[{"id":"Gamma","name":"Gamma"}]})"));
  EXPECT_TRUE(dir_.Exists("bundles/Alpha/index.js"));
  EXPECT_FALSE(dir_.Exists("bundles/Alpha/info.json"));
}

// Every file below `root` (relative path, then bytes), and the names beside
// it: what a reader of the output folder, or its user, could see.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_regular_file() ? testsupport::ReadFile(entry.path().string()) : "/";
  }
  return tree;
}

// A build whose bundler is lost part-way publishes nothing: the sources it
// never got to would vanish from the repository for no fault of theirs. In
// serve, the next build starts again and is whole.
TEST_F(BundleTest, ABundlerLostPartWayPublishesNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back("S" + std::to_string(1000 + i));
  for (const std::string& name : names) Source(name);
  // Two runs of each kind: the bundler is lost before each one in turn.
  for (size_t lost_at = 0; lost_at < 4; ++lost_at) {
    for (const bool serve : {false, true}) {
      SCOPED_TRACE(std::to_string(lost_at) + (serve ? " serve" : " bundle"));
      LaterClock clock;
      BuildState state(clock);
      BuildState* with = serve ? &state : nullptr;
      const size_t before = backend_.Runs().size();
      ASSERT_EQ(Build().outcome, Outcome::kClean);
      ASSERT_EQ(backend_.Runs().size(), before + 4);
      const auto published = Tree(dir_.path());
      backend_.dies_with = "esbuild stopped answering";
      backend_.dies_after_runs = static_cast<int>(backend_.Runs().size() + lost_at);
      const BundleResult lost = Build(with);
      backend_.dies_with.clear();
      EXPECT_EQ(lost.outcome, Outcome::kNotPublished);
      EXPECT_EQ(lost.line, "bundler: nothing was published, " + Path("bundles") +
                               " is left as it was: esbuild stopped answering");
      EXPECT_EQ(Tree(dir_.path()), published);
      if (serve) {
        ASSERT_EQ(Build(with).outcome, Outcome::kClean);
        EXPECT_EQ(dir_.Read("bundles/S1149/index.js"), "script of S1149\n");
      }
    }
  }
}

// A worker lost for one source costs that source; lost for every source, it
// is the machinery's failure, and the build publishes nothing.
TEST_F(BundleTest, AWorkerLostForEverySourcePublishesNothing) {
  Source("Alpha");
  Source("Beta", "lose the configuration worker could not be started: Permission denied");
  EXPECT_EQ(Build().outcome, Outcome::kReported);
  EXPECT_THAT(dir_.Read("bundles/versioning.json"), HasSubstr(R"("sources":[{"id":"Alpha")"));
  const auto published = Tree(dir_.path());

  Source("Alpha", "lose the configuration worker could not be started: Permission denied");
  const BundleResult lost = Build();
  EXPECT_EQ(lost.outcome, Outcome::kNotPublished);
  EXPECT_EQ(lost.line, "bundler: nothing was published, " + Path("bundles") +
                           " is left as it was: the configuration worker could not be started: "
                           "Permission denied");
  EXPECT_EQ(Tree(dir_.path()), published);
}

// A write that fails anywhere (a full disk) publishes nothing: the previous
// repository stays byte for byte, and nothing of the failed build is left.
TEST_F(BundleTest, AWriteThatFailsPublishesNothing) {
  Source("Alpha");
  Source("Beta");
  dir_.Write("src/Beta/static/img/icon.svg", "<svg/>");
  ASSERT_EQ(Build().outcome, Outcome::kClean);
  const auto published = Tree(dir_.path());
  Module("src/Alpha/main.ts").code = "new script\n";
  Module("src/Beta/qmconfig.ts").code = R"({"name":"new"})";

  const struct {
    const char* op;
    const char* path;  // relative to the project
  } cases[] = {
      {"write", ".bundles.build/Alpha/index.js"},  // the bundler's own write
      {"write", ".bundles.build/Beta/info.json"},
      {"copy", ".bundles.build/Beta/static/img/icon.svg"},
      {"mkdir", ".bundles.build/Beta/static/img"},
      {"write", ".bundles.build/versioning.json"},
      {"write", ".bundles.build/index.html"},
      {"sync", ".bundles.build"},
      {"exchange", ".bundles.build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    testsupport::FaultyDisk disk;
    disk.op = c.op;
    disk.path_holds = Path(c.path);
    backend_.disk = &disk;
    BuildTools tools = testsupport::FakeTools(backend_, reporter_);
    tools.disk = &disk;
    const BundleResult failed = Bundle(dir_.path(), "", tools);
    EXPECT_EQ(failed.outcome, Outcome::kNotPublished);
    EXPECT_THAT(failed.line, HasSubstr(Path(c.path) + ": No space left on device"));
    EXPECT_THAT(failed.line, testing::StartsWith("bundler: nothing was published, " +
                                                 Path("bundles") + " is left as it was: "));
    EXPECT_EQ(Tree(dir_.path()), published);
  }
  backend_.disk = &RealDisk();
}

// A removal of the previous repository that stops part-way (here: at one
// source's folder) leaves it marked as the build's own, whatever order the
// folder lists in, so the next build goes on removing it.
TEST_F(BundleTest, APreviousOutputRemovedPartWayIsStillTheBuildsOwn) {
  Source("Alpha");
  Source("Beta");
  ASSERT_EQ(Build().outcome, Outcome::kClean);
  testsupport::FaultyDisk disk;
  disk.op = "remove";
  disk.path_holds = Path(".bundles.build/Beta");
  disk.error = EBUSY;
  BuildTools tools = testsupport::FakeTools(backend_, reporter_);
  tools.disk = &disk;
  EXPECT_EQ(Bundle(dir_.path(), "", tools).outcome, Outcome::kReported);
  EXPECT_EQ(reporter_.Lines().back(), "bundler: the previous output could not be removed: remove " +
                                          Path(".bundles.build/Beta") +
                                          ": Device or resource busy");
  ASSERT_TRUE(dir_.Exists(std::string(".bundles.build/") + kBuildMark));

  EXPECT_EQ(Build().outcome, Outcome::kClean);
  EXPECT_FALSE(fs::exists(Path(".bundles.build")));
  EXPECT_TRUE(dir_.Exists("bundles/Beta/index.js"));
}

// What keeps a build from starting is handed back, with nothing touched.
TEST_F(BundleTest, ABuildThatCannotStartChangesNothing) {
  Source("Alpha");
  dir_.Write("bundles/old.txt", "previous");
  backend_.check = base::Status::Error("esbuild not found");
  BundleResult unusable = Build();
  EXPECT_EQ(unusable.outcome, Outcome::kBundlerUnusable);
  EXPECT_EQ(unusable.line, "bundler: esbuild not found");

  BundleResult outside =
      Bundle(dir_.path(), "../elsewhere", testsupport::FakeTools(backend_, reporter_));
  EXPECT_EQ(outside.outcome, Outcome::kFatal);
  EXPECT_THAT(outside.line, HasSubstr("; refusing to delete and rewrite it"));

  fs::remove_all(Path("src"));
  BundleResult no_src = Build();
  EXPECT_EQ(no_src.outcome, Outcome::kFatal);
  EXPECT_EQ(no_src.line, "bundler: cannot list the source folder " + Path("src") +
                             ": No such file or directory");
  EXPECT_EQ(dir_.Read("bundles/old.txt"), "previous");
  EXPECT_TRUE(backend_.Runs().empty());
}

// In runs of a few sources, a failure in one run costs only its own
// source, and the errors of all runs come out together.
TEST(ScriptPass, AFailedBatchIsNarrowedDownToItsMistake) {
  TempDir dir;
  FakeBackend backend;
  RecordingReporter reporter;
  const BundlerConfiguration config{""};
  const BundleContext ctx{dir.path(), &config};
  std::vector<SourceEntry> entries;
  for (const char* id : {"A", "B", "C", "D", "E"}) {
    dir.WriteSource(id, "", "");
    entries.push_back({dir.path() + "/src/" + id + "/main.ts", std::string(id) + "/index"});
  }
  fs::create_directories(ctx.StagingDir());
  const BuildTools tools = testsupport::FakeTools(backend, reporter);
  PathTable inputs;
  std::vector<SourceBuild> clean_sources = DiscoverSources(entries);
  ScriptPassResult clean = RunScriptPass(tools, ctx, clean_sources, &inputs, 2);
  EXPECT_TRUE(clean.ok);
  ASSERT_TRUE(clean_sources[4].script_files);
  EXPECT_EQ(inputs.Path(clean_sources[4].script_files->inputs[0]), dir.path() + "/src/E/main.ts");
  EXPECT_THAT(backend.RunsOf(RunKind::kScripts),
              ElementsAre(ElementsAre("A/index", "B/index"), ElementsAre("C/index", "D/index"),
                          ElementsAre("E/index")));

  fs::remove_all(ctx.StagingDir());
  fs::create_directories(ctx.StagingDir());
  backend.modules[dir.path() + "/src/D/main.ts"].errors = {{"D is broken", std::nullopt}};
  std::vector<SourceBuild> sources = DiscoverSources(entries);
  ScriptPassResult failed = RunScriptPass(tools, ctx, sources, &inputs, 2);
  EXPECT_FALSE(failed.ok);
  std::vector<bool> built;
  for (const SourceBuild& source : sources) built.push_back(source.script_built);
  EXPECT_THAT(built, ElementsAre(true, true, true, false, true));
  EXPECT_FALSE(sources[3].script_files);
  EXPECT_TRUE(sources[4].script_files);
  for (const char* id : {"A", "B", "C", "E"}) {
    EXPECT_TRUE(fs::exists(ctx.StagingDir() + "/" + id + "/index.js")) << id;
  }
  EXPECT_FALSE(fs::exists(ctx.StagingDir() + "/D"));
  EXPECT_THAT(reporter.Lines(), ElementsAre("D is broken"));
}

// A rebuild with a state bundles only the sources whose files changed, and
// writes what a cold build writes.
TEST_F(BundleTest, ARebuildBundlesOnlyWhatChanged) {
  Source("Alpha");
  Source("Beta");
  LaterClock clock;
  BuildState state(clock);
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  const size_t runs_before = backend_.RunsOf(RunKind::kScripts).size();

  dir_.Write("src/Beta/main.ts", "main of Beta, changed");
  Module("src/Beta/main.ts").code = "script of Beta, changed\n";
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  const auto runs = backend_.RunsOf(RunKind::kScripts);
  ASSERT_EQ(runs.size(), runs_before + 1);
  EXPECT_THAT(runs.back(), ElementsAre("Beta/index"));
  EXPECT_EQ(dir_.Read("bundles/Alpha/index.js"), "script of Alpha\n");
  EXPECT_EQ(dir_.Read("bundles/Beta/index.js"), "script of Beta, changed\n");
}

// The metadata follows the change too: an unchanged configuration is neither
// bundled nor evaluated again, and its source shows and publishes what a
// cold build would.
TEST_F(BundleTest, ARebuildEvaluatesOnlyTheConfigurationsThatChanged) {
  Source("Alpha");
  Source("Beta");
  LaterClock clock;
  BuildState state(clock);
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  const std::vector<std::string> cold_lines = Lines();
  const std::string alpha_info = dir_.Read("bundles/Alpha/info.json");
  const size_t runs_before = backend_.RunsOf(RunKind::kConfigs).size();

  // A script's edit: no configuration is bundled.
  dir_.Write("src/Beta/main.ts", "main of Beta, changed");
  reporter_.Clear();
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  EXPECT_EQ(backend_.RunsOf(RunKind::kConfigs).size(), runs_before);
  EXPECT_EQ(Lines(), cold_lines);
  EXPECT_EQ(dir_.Read("bundles/Alpha/info.json"), alpha_info);

  // A configuration's edit: that one alone.
  dir_.Write("src/Beta/qmconfig.ts", "config of Beta, changed");
  Module("src/Beta/qmconfig.ts").code = R"({"name":"Beta 2"})";
  reporter_.Clear();
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  const auto runs = backend_.RunsOf(RunKind::kConfigs);
  ASSERT_EQ(runs.size(), runs_before + 1);
  EXPECT_THAT(runs.back(), ElementsAre("Beta/qmconfig"));
  EXPECT_EQ(Lines(), cold_lines);
  EXPECT_EQ(dir_.Read("bundles/Alpha/info.json"), alpha_info);
  EXPECT_EQ(dir_.Read("bundles/Beta/info.json"), R"({"name":"Beta 2","id":"Beta"})");
}

// Asked to, a rebuild says of each script and each source's metadata whether
// it is carried or made again, and what changed.
TEST_F(BundleTest, ARebuildSaysWhyItMakesWhatItMakesWhenAsked) {
  Source("Alpha");
  Source("Beta");
  LaterClock clock;
  BuildState state(clock);
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  explain_ = true;
  const auto explained = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
      if (line.starts_with("bundler: explain: ")) lines.push_back(line.substr(18));
    }
    return lines;
  };
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> explained;
  } cases[] = {
      {"nothing",
       [] {},
       {"Alpha/index.js carried: unchanged", "Alpha/info.json carried: unchanged",
        "Beta/index.js carried: unchanged", "Beta/info.json carried: unchanged"}},
      {"a script's file",
       [&] { dir_.Write("src/Beta/main.ts", "main of Beta, changed"); },
       {"Alpha/index.js carried: unchanged", "Alpha/info.json carried: unchanged",
        "Beta/index.js bundled again: src/Beta/main.ts changed",
        "Beta/info.json carried: unchanged"}},
      {"a configuration",
       [&] {
         dir_.Write("src/Alpha/qmconfig.ts", "config of Alpha, changed");
         Module("src/Alpha/qmconfig.ts").code = R"({"name":"Alpha 2"})";
       },
       {"Alpha/index.js carried: unchanged",
        "Alpha/info.json evaluated again: src/Alpha/qmconfig.ts changed",
        "Beta/index.js carried: unchanged", "Beta/info.json carried: unchanged"}},
      {"a module beside the files read",
       [&] { dir_.Write("src/Beta/util.ts", "util"); },
       {"Alpha/index.js carried: unchanged", "Alpha/info.json carried: unchanged",
        "Beta/index.js bundled again: the folder src/Beta changed",
        "Beta/info.json evaluated again: the folder src/Beta changed"}},
      {"a published script edited in place",
       [&] { dir_.Write("bundles/Alpha/index.js", "edited"); },
       {"Alpha/index.js bundled again: its published script is not as the last build wrote it",
        "Alpha/info.json carried: unchanged", "Beta/index.js carried: unchanged",
        "Beta/info.json carried: unchanged"}},
      // Only the change time, which nobody can set, and the bytes tell; the
      // change times the removal of the repository before moved are its own.
      {"a published script's bytes changed in place, size and times as they were",
       [&] {
         ASSERT_TRUE(state.FinishRemoval().ok());
         // Past a tick of the kernel's clock, which file times come from.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         const std::string path = Path("bundles/Beta/index.js");
         const auto time = fs::last_write_time(path);
         std::string text = dir_.Read("bundles/Beta/index.js");
         text[0] = text[0] == 'x' ? 'y' : 'x';
         dir_.Write("bundles/Beta/index.js", text);
         fs::last_write_time(path, time);
       },
       {"Alpha/index.js carried: unchanged", "Alpha/info.json carried: unchanged",
        "Beta/index.js bundled again: its published script is not as the last build wrote it",
        "Beta/info.json carried: unchanged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    reporter_.Clear();
    ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
    EXPECT_EQ(explained(), c.explained);
  }
}

// A carried script is linked from the published repository, or copied where
// no link can be made; one that can be neither is bundled again, and nothing
// half-copied stays.
TEST_F(BundleTest, AScriptThatCannotBeLinkedIsCopiedOrElseBundledAgain) {
  Source("Alpha");
  Source("Beta");
  explain_ = true;
  const struct {
    const char* name;
    std::vector<const char*> failing;  // the disk's operations that fail on Alpha's script
    const char* alpha;                 // what the build says of it
  } cases[] = {
      {"no link", {"link"}, "Alpha/index.js carried: unchanged"},
      {"no link, no copy",
       {"link", "copy"},
       "Alpha/index.js bundled again: it could not be carried from the output folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the state: the previous repository's removal, which the state
    // ends, goes on with the disk of the build that began it.
    testsupport::FaultyDisk disk;
    LaterClock clock;
    BuildState state(clock);
    ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
    const std::string script = dir_.Read("bundles/Alpha/index.js");
    const size_t runs = backend_.RunsOf(RunKind::kScripts).size();
    disk.op = c.failing.back();
    disk.path_holds = Path(".bundles.build/Alpha/index.js");
    if (c.failing.size() > 1) disk.also = c.failing.front();
    reporter_.Clear();
    ASSERT_EQ(Build(&state, &disk).outcome, Outcome::kClean);
    EXPECT_THAT(Lines(), testing::Contains(std::string("bundler: explain: ") + c.alpha));
    EXPECT_EQ(dir_.Read("bundles/Alpha/index.js"), script);
    EXPECT_EQ(backend_.RunsOf(RunKind::kScripts).size(), runs + (c.failing.size() > 1 ? 1 : 0));
  }
}

// A build that keeps no record for the next one to carry from says why in
// its state, and the next build, a full one, says so when asked; once a
// record is kept again, the build after carries everything and says
// nothing.
TEST_F(BundleTest, ABuildThatKeepsNoRecordSaysWhyWhenAsked) {
  Source("Alpha");
  Source("Beta");
  struct Case {
    const char* name;
    // After a clean build with the state: what makes the next one keep no
    // record, whether that takes a build, and how it ends.
    std::function<void(BuildState&, LaterClock&)> spoil;
    bool builds;
    Outcome outcome;
    std::function<void(LaterClock&)> mend;
    std::string why;
  };
  const Case cases[] = {
      {"a script read from the output folder",
       [&](BuildState&, LaterClock&) {
         dir_.Write("src/Alpha/main.ts", "main of Alpha, reading the output");
         Module("src/Alpha/main.ts").inputs = {Path("bundles/Beta/index.js")};
       },
       true, Outcome::kClean, [&](LaterClock&) { Module("src/Alpha/main.ts").inputs.clear(); },
       "in the last build, the script of Alpha read a file the build writes"},
      {"a settings file written as the build began",
       [&](BuildState&, LaterClock& clock) {
         clock.ahead_ns = 0;
         dir_.Write("src/Alpha/package.json", "{}");
       },
       true, Outcome::kClean, [](LaterClock& clock) { clock.ahead_ns = 10'000'000'000; },
       "in the last build, a settings file had changed too lately to be vouched for"},
      {"a build that published nothing",
       [&](BuildState&, LaterClock&) {
         dir_.Write("src/Beta/main.ts", "main of Beta, bundled by a bundler that dies");
         backend_.dies_with = "esbuild stopped answering";
       },
       true, Outcome::kNotPublished, [&](LaterClock&) { backend_.dies_with.clear(); },
       "the last build did not publish"},
      {"a full build asked for", [](BuildState& state, LaterClock&) { state.Forget(); }, false,
       Outcome::kClean, [](LaterClock&) {}, "a full build was asked for"},
  };
  const auto said_full = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("bundler: a full build: ");
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaterClock clock;
    BuildState state(clock);
    explain_ = false;
    ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
    EXPECT_EQ(state.WhyNoRecord(), "");
    c.spoil(state, clock);
    reporter_.Clear();
    if (c.builds) {
      EXPECT_EQ(Build(&state).outcome, c.outcome);
      EXPECT_FALSE(said_full(Lines()));
    }
    EXPECT_EQ(state.WhyNoRecord(), c.why);

    c.mend(clock);
    explain_ = true;
    reporter_.Clear();
    ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
    EXPECT_THAT(Lines(), testing::Contains("bundler: a full build: " + c.why));
    EXPECT_EQ(state.WhyNoRecord(), "");
    const size_t runs_before = backend_.Runs().size();
    reporter_.Clear();
    ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
    EXPECT_FALSE(said_full(Lines()));
    EXPECT_EQ(backend_.Runs().size(), runs_before);
  }
}

// A source whose script failed costs the next build that source alone: the
// others are carried, and the mended one comes back.
TEST_F(BundleTest, AFailedScriptIsBundledAgainAloneOnceMended) {
  Source("Alpha");
  Source("Beta");
  LaterClock clock;
  BuildState state(clock);
  dir_.Write("src/Beta/main.ts", "main of Beta, broken");
  Module("src/Beta/main.ts").errors = {{"Beta is broken", std::nullopt}};
  EXPECT_EQ(Build(&state).outcome, Outcome::kReported);
  EXPECT_FALSE(fs::exists(Path("bundles/Beta/index.js")));
  const size_t runs_before = backend_.RunsOf(RunKind::kScripts).size();

  dir_.Write("src/Beta/main.ts", "main of Beta, mended");
  Module("src/Beta/main.ts").errors.clear();
  ASSERT_EQ(Build(&state).outcome, Outcome::kClean);
  const auto runs = backend_.RunsOf(RunKind::kScripts);
  ASSERT_EQ(runs.size(), runs_before + 1);
  EXPECT_THAT(runs.back(), ElementsAre("Beta/index"));
  EXPECT_EQ(dir_.Read("bundles/Beta/index.js"), "script of Beta\n");
  EXPECT_EQ(dir_.Read("bundles/Alpha/index.js"), "script of Alpha\n");
}

// A build that leaves sources out ends with one more line naming each, with
// what the log showed first of its failure; one that publishes every source
// ends as it always did. A rebuild in serve, which carries what it can,
// ends the same way.
TEST_F(BundleTest, ABuildThatLeavesSourcesOutEndsByNamingThem) {
  const std::string long_text(5000, 'x');
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string last;  // the line after the versioning line; empty for none
  };
  const Case cases[] = {
      {"every source published", [] {}, ""},
      {"a script failed",
       [this] {
         Module("src/Beta/main.ts").errors = {At("Unexpected \";\"", "src/Beta/main.ts", 3, 14)};
       },
       "bundler: 2 of 3 sources published; not published: Beta (src/Beta/main.ts:3:14)"},
      {"a script failed in a shared file, and in another source's",
       [this] {
         FakeModule& beta = Module("src/Beta/main.ts");
         beta.inputs = {Path("src/shared/util.ts"), Path("src/Gamma/x.ts")};
         beta.errors = {At("No matching export", "src/Gamma/x.ts", 2, 9),
                        At("Unexpected \"}\"", "src/shared/util.ts", 7, 1)};
       },
       "bundler: 2 of 3 sources published; not published: Beta (src/shared/util.ts:7:1)"},
      {"a configuration failed",
       [this] { Module("src/Gamma/qmconfig.ts").code = "throw Error: boom at 1:2"; },
       "bundler: 2 of 3 sources published; not published: Gamma (Error: boom at 1:2)"},
      {"a configuration was not bundled",
       [this] {
         Module("src/Alpha/qmconfig.ts").errors = {
             At("Expected \"}\"", "src/Alpha/qmconfig.ts", 1, 5)};
       },
       "bundler: 2 of 3 sources published; not published: Alpha (src/Alpha/qmconfig.ts:1:5)"},
      {"a name refused", [this] { Source("shims.js"); },
       "bundler: 3 of 4 sources published; not published: shims.js (its folder name is that of "
       "the file shims.js the build writes beside the sources; rename the folder)"},
      {"two failed, one of them in both passes",
       [this] {
         Module("src/Alpha/main.ts").errors = {At("Unexpected end", "src/Alpha/main.ts", 9, 0)};
         Module("src/Alpha/qmconfig.ts").code = "throw Error: also";
         Module("src/Gamma/qmconfig.ts").code = "throw Error: late";
       },
       "bundler: 1 of 3 sources published; not published: Alpha (src/Alpha/main.ts:9:0), Gamma "
       "(Error: late at src/Gamma/qmconfig.ts)"},
      {"the only source, whose reason is past the line bound",
       [&] {
         fs::remove_all(Path("src/Alpha"));
         fs::remove_all(Path("src/Beta"));
         Module("src/Gamma/qmconfig.ts").code = "throw Error: " + long_text;
       },
       base::CutLine("bundler: 0 of 1 source published; not published: Gamma (Error: " + long_text +
                     " at src/Gamma/qmconfig.ts)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("src"));
    backend_.modules.clear();
    for (const char* name : {"Alpha", "Beta", "Gamma"}) Source(name);
    c.make();
    LaterClock clock;
    BuildState state(clock);
    for (BuildState* with : {static_cast<BuildState*>(nullptr), &state, &state}) {
      reporter_.Clear();
      EXPECT_EQ(Build(with).outcome, c.last.empty() ? Outcome::kClean : Outcome::kReported);
      const std::vector<std::string> lines = Lines();
      const auto index =
          std::find(lines.begin(), lines.end(), "bundler: generated versioning file: T");
      ASSERT_NE(index, lines.end());
      EXPECT_EQ(std::vector<std::string>(index + 1, lines.end()),
                c.last.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.last});
    }
  }
}

// A configuration whose default export is no object is published as it is,
// with a warning right before its completion line; a rebuild that carries
// its metadata warns again.
TEST_F(BundleTest, ADefaultExportThatIsNoObjectIsWarnedAbout) {
  Source("Alpha", "null");
  Source("Beta", "[1]");
  Source("Delta", "\"Delta\"");
  Source("Gamma");
  LaterClock clock;
  BuildState state(clock);
  EXPECT_EQ(Build(&state).outcome, Outcome::kClean);
  const std::vector<std::string> lines = Lines();
  using testing::StartsWith;
  EXPECT_THAT(
      lines,
      ElementsAre("bundler: project transpiled: T",
                  StartsWith("bundler: warning: src/Alpha/qmconfig.ts: the default "
                             "export is a function, "),
                  "bundler: generated info for Alpha: T",
                  StartsWith("bundler: warning: src/Beta/qmconfig.ts: the default export "
                             "is an array, "),
                  "bundler: generated info for Beta: T",
                  StartsWith("bundler: warning: src/Delta/qmconfig.ts: the default "
                             "export is a string, "),
                  "bundler: generated info for Delta: T", "bundler: generated info for Gamma: T",
                  "bundler: generated versioning file: T"));
  EXPECT_EQ(dir_.Read("bundles/Alpha/info.json"), "null");
  EXPECT_EQ(dir_.Read("bundles/Beta/info.json"), "[1]");
  EXPECT_THAT(dir_.Read("bundles/versioning.json"),
              HasSubstr(R"("sources":[null,[1],"Delta",{"id":"Gamma","name":"Gamma"}]})"));

  reporter_.Clear();
  EXPECT_EQ(Build(&state).outcome, Outcome::kClean);
  EXPECT_EQ(backend_.RunsOf(RunKind::kConfigs).size(), 1u) << "the metadata was carried";
  EXPECT_EQ(Lines(), lines);
}

// Each located error shows its line with a caret under the column. The
// install hint follows each run's errors and names a package once in a
// build, however many sources and runs could not find it.
TEST_F(BundleTest, ErrorsShowTheirLinesAndEachMissingPackageIsNamedOnce) {
  Source("Alpha");
  Source("Beta");
  BundlerError alpha = At("Could not resolve \"lodash-es\"", "src/Alpha/main.ts", 1, 22);
  alpha.location->line_text = "import { chunk } from \"lodash-es\";";
  Module("src/Alpha/main.ts").errors = {alpha};
  Module("src/Beta/main.ts").errors = {
      At("Could not resolve \"lodash-es/fp\"", "src/Beta/main.ts", 2, 18)};
  Module("src/Beta/qmconfig.ts").errors = {
      At("Could not resolve \"lodash-es\"", "src/Beta/qmconfig.ts", 1, 18),
      At("Could not resolve \"@acme/widgets\"", "src/Beta/qmconfig.ts", 2, 18),
      At("Could not resolve \"./local\"", "src/Beta/qmconfig.ts", 3, 18)};
  EXPECT_EQ(Build().outcome, Outcome::kReported);
  EXPECT_THAT(
      Lines(),
      ElementsAre("Could not resolve \"lodash-es\"", "bundler:   at src/Alpha/main.ts:1:22",
                  "bundler:     1 \u2502 import { chunk } from \"lodash-es\";",
                  "bundler:       \u2575                       ^",
                  "Could not resolve \"lodash-es/fp\"", "bundler:   at src/Beta/main.ts:2:18",
                  "bundler: the npm package lodash-es was not found; install it in the project "
                  "folder with: npm install lodash-es",
                  "Could not resolve \"lodash-es\"", "bundler:   at src/Beta/qmconfig.ts:1:18",
                  "Could not resolve \"@acme/widgets\"", "bundler:   at src/Beta/qmconfig.ts:2:18",
                  "Could not resolve \"./local\"", "bundler:   at src/Beta/qmconfig.ts:3:18",
                  "bundler: the npm package @acme/widgets was not found; install it in the "
                  "project folder with: npm install @acme/widgets",
                  "bundler: project transpiled: T", "bundler: generated info for Alpha: T",
                  "bundler: generated versioning file: T",
                  "bundler: 0 of 2 sources published; not published: Alpha "
                  "(src/Alpha/main.ts:1:22), Beta (src/Beta/main.ts:2:18)"));
}

}  // namespace
}  // namespace bundler
