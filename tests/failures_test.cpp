// Whole-program tests of a build that goes wrong: every failure is reported
// with its place, bounded in time, and ends `bundle` with status 1, while
// what can still be built is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::LogMessages;
using testsupport::ProgramPath;
using testsupport::RunResult;
using testsupport::TempDir;

// A small file system mounted for one test and unmounted at the end of its
// scope; where mounting is not allowed, the test is skipped.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size) : path_(path) {
    fs::create_directories(path);
    mounted_ =
        ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::string BundlerBinary() {
  return fs::path(ProgramPath()).parent_path().string() + "/../libexec/quillmere-cli/esbuild";
}

class Failures : public testing::Test {
 public:
  void SetUp() override { dir_.LinkNodeModules(); }

  void Source(const std::string& name, const std::string& config,
              const std::string& main = "export const ok = 1;\n") {
    dir_.WriteSource(name, config, main);
  }
  void GoodSource(const std::string& name) {
    Source(name, "export default { name: '" + name + "' };\n");
  }
  RunResult Build(const std::string& program = ProgramPath(),
                  const std::vector<std::string>& env = {}) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(200);
    options.env = env;
    return testsupport::Run(program, {"bundle", "--cwd", dir_.path()}, options);
  }

  TempDir dir_;
};

TEST_F(Failures, StatusOneForEveryKindOfFailureAndTheRestStillBuilt) {
  struct Case {
    const char* name;
    std::function<void(Failures&)> make;
  };
  const Case cases[] = {
      {"script syntax error",
       [](Failures& f) { f.Source("Bad", "export default {};\n", "export const x = (;\n"); }},
      {"configuration syntax error", [](Failures& f) { f.Source("Bad", "export default { ;\n"); }},
      {"unresolved import",
       [](Failures& f) { f.Source("Bad", "export default {};\n", "import './nowhere';\n"); }},
      {"configuration throws",
       [](Failures& f) { f.Source("Bad", "throw new Error('no');\nexport default {};\n"); }},
      {"no default export", [](Failures& f) { f.Source("Bad", "export const x = 1;\n"); }},
      {"unserialisable export",
       [](Failures& f) { f.Source("Bad", "export default { n: 1n };\n"); }},
      {"static copy stops at a link",
       [](Failures& f) {
         f.GoodSource("Bad");
         f.dir_.Write("src/Bad/static/a.txt", "a");
         fs::create_symlink("a.txt", f.dir_.path() + "/src/Bad/static/b-link");
         f.dir_.Write("src/Bad/static/c.txt", "c");
       }},
  };
  {
    GoodSource("Good");
    RunResult clean = Build();
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/src/Bad");
    c.make(*this);
    RunResult r = Build();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The other source keeps its script and its metadata.
    EXPECT_THAT(dir_.Read("bundles/versioning.json"), HasSubstr("\"id\":\"Good\""));
    EXPECT_TRUE(dir_.Exists("bundles/Good/index.js"));
  }
  // The link and what follows it in the walk are left out, and said so.
  RunResult r = Build();
  EXPECT_THAT(r.err, HasSubstr("bundler: static folder of Bad copied only in part: CopyFS b-link: "
                               "invalid argument"));
  EXPECT_TRUE(dir_.Exists("bundles/Bad/static/a.txt"));
  EXPECT_FALSE(dir_.Exists("bundles/Bad/static/c.txt"));
}

// The place follows each error's line in the form the bundler's own command
// line gives it, for both runs.
TEST_F(Failures, SyntaxErrorsArePlacedAsTheBundlersCommandLinePlacesThem) {
  Source("Alpha", "export default { name: 'a' };\n",
         "// first\nexport const a = 1;\nexport function f( {\n");
  Source("Beta", "const n = 1;\nexport default {\n  name: 'b' ;\n};\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1);
  const std::vector<std::string> log = LogMessages(r.err);
  for (const char* const file : {"src/Alpha/main.ts", "src/Beta/qmconfig.ts"}) {
    SCOPED_TRACE(file);
    testsupport::RunOptions options;
    options.cwd = dir_.path();
    RunResult cli = testsupport::Run(BundlerBinary(), {"--bundle", file, "--outdir=out"}, options);
    std::smatch place;
    ASSERT_TRUE(std::regex_search(cli.err, place, std::regex(std::string(file) + ":[0-9]+:[0-9]+")))
        << cli.err;
    std::smatch text;
    ASSERT_TRUE(std::regex_search(cli.err, text, std::regex("\\[ERROR\\] ([^\\n]*)"))) << cli.err;
    const auto at = std::find(log.begin(), log.end(), "bundler:   at " + place.str());
    ASSERT_NE(at, log.end()) << r.err;
    ASSERT_NE(at, log.begin());
    EXPECT_EQ(*(at - 1), text[1].str());
  }
}

// Each located error is followed by the line it points into, with a caret
// under the column, for a syntax error and for an import the bundler can't
// resolve; each bare package it could not find is named once, with the
// command that installs it; the last line names the sources left out.
TEST_F(Failures, ErrorsShowTheirLinesAndWhatToInstall) {
  GoodSource("Good");
  Source("Alpha", "export default { name: 'a' };\n", "export const a = 1;\nexport const b = (;\n");
  Source("Beta", "export default { name: 'b' };\n",
         "import { chunk } from 'lodash-es';\n"
         "import { Widget } from '@acme/widgets/deep';\n"
         "import { local } from './nowhere';\n"
         "export const all = [chunk, Widget, local];\n");
  Source("Gamma",
         "import { chunk } from 'lodash-es';\nexport default { name: 'g', n: chunk.length };\n");
  RunResult r = Build();
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> log = LogMessages(r.err);
  const auto after = [&](const std::string& line, size_t count) {
    const auto at = std::find(log.begin(), log.end(), line);
    if (log.end() - at <= static_cast<long>(count)) return std::vector<std::string>{};
    return std::vector<std::string>(at + 1, at + 1 + static_cast<long>(count));
  };
  EXPECT_EQ(after("bundler:   at src/Alpha/main.ts:2:18", 2),
            (std::vector<std::string>{"bundler:     2 \u2502 export const b = (;",
                                      "bundler:       \u2575                   ^"}))
      << r.err;
  EXPECT_EQ(after("bundler:   at src/Beta/main.ts:1:22", 2),
            (std::vector<std::string>{"bundler:     1 \u2502 import { chunk } from 'lodash-es';",
                                      "bundler:       \u2575                       ^"}))
      << r.err;
  EXPECT_EQ(after("bundler:   at src/Beta/main.ts:3:22", 2),
            (std::vector<std::string>{"bundler:     3 \u2502 import { local } from './nowhere';",
                                      "bundler:       \u2575                       ^"}))
      << r.err;
  // Gamma's configuration misses lodash-es too: it is not named again.
  std::vector<std::string> hints;
  std::copy_if(log.begin(), log.end(), std::back_inserter(hints),
               [](const std::string& m) { return m.find("npm install") != std::string::npos; });
  EXPECT_EQ(hints,
            std::vector<std::string>{
                "bundler: the npm packages lodash-es and @acme/widgets were not found; "
                "install them in the project folder with: npm install lodash-es "
                "@acme/widgets"})
      << r.err;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "bundler: 1 of 4 sources published; not published: Alpha (src/Alpha/main.ts:2:18), "
            "Beta (src/Beta/main.ts:1:22), Gamma (src/Gamma/qmconfig.ts:1:22)");
}

TEST_F(Failures, AThrowIsPlacedInTheAuthorsOwnFile) {
  dir_.Write("src/shared/lang.ts",
             "export function check(lang: string): string {\n"
             "  if (lang !== 'en') throw new RangeError(`no ${lang}`);\n"
             "  return lang;\n"
             "}\n");
  Source("Beta",
         "import { check } from '../shared/lang';\n"
         "const languages: string[] = ['fr'];\n"
         "function pick(l: string) {\n"
         "  if (l !== 'en') {\n"
         "    throw new Error('unsupported language ' + l);\n"
         "  }\n"
         "}\n"
         "pick(languages[0]);\n"
         "export default { name: 'b', lang: check('en') };\n");
  Source("Gamma",
         "import { check } from '../shared/lang';\n"
         "export default { name: 'g', lang: check('de') };\n");
  RunResult r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "1 err: Error: unsupported language fr at src/Beta/qmconfig.ts:5:11\n"
            "1 err: RangeError: no de at src/shared/lang.ts:2:28\n");
}

// A bundler that can't be used is found out before the output folder is
// touched, and within a bounded time.
TEST_F(Failures, AnUnusableBundlerLeavesTheOutputFolderAlone) {
  GoodSource("Good");
  dir_.Write("bundles/earlier.txt", "kept");
  TempDir install;
  fs::create_directories(install.path() + "/bin");
  fs::create_directories(install.path() + "/libexec/quillmere-cli");
  const std::string program = install.path() + "/bin/quillmere-cli";
  fs::copy_file(ProgramPath(), program);
  const std::string bundler = install.path() + "/libexec/quillmere-cli/esbuild";
  struct Case {
    const char* name;
    std::string script;  // empty: no binary at all
    fs::perms perms;
    const char* says;
    std::vector<std::string> env = {};
    const char* logged_first = nullptr;  // a line before the usual two
  };
  // Announces the version it is asked for, then reads nothing and says nothing.
  const std::string announces_only = R"(#!/bin/sh
v="${1#--service=}"
printf "\\$(printf %03o ${#v})\\000\\000\\000%s" "$v"
exec sleep 1000
)";
  const Case cases[] = {
      {"missing", "", fs::perms::owner_all, "esbuild not found"},
      {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read, "not an executable file"},
      {"never answers", "#!/bin/sh\nexec sleep 1000\n", fs::perms::owner_all, "no version within"},
      // Without the variable, the silence bound would end it, 15 s later.
      {"leaves the check unanswered",
       announces_only,
       fs::perms::owner_all,
       "esbuild gave no answer to a readiness check within 1s",
       {"QM_BUNDLER_TIMEOUT=1"}},
      {"missing, with a bound that can't be read",
       "",
       fs::perms::owner_all,
       "esbuild not found",
       {"QM_BUNDLER_TIMEOUT=soon"},
       "bundler: ignoring QM_BUNDLER_TIMEOUT=\"soon\": not a whole number of seconds from 1 to "
       "604800; the bundler gets the default 5m0s per request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bundler);
    if (!c.script.empty()) {
      install.Write("libexec/quillmere-cli/esbuild", c.script);
      fs::permissions(bundler, c.perms);
    }
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Build(program, c.env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> log = LogMessages(r.err);
    if (c.logged_first != nullptr) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log[0], c.logged_first);
      log.erase(log.begin());
    }
    ASSERT_EQ(log.size(), 2u) << r.err;
    EXPECT_THAT(log[1], testing::StartsWith("bundler: "));
    EXPECT_THAT(log[1], HasSubstr(c.says));
    EXPECT_EQ(dir_.Read("bundles/earlier.txt"), "kept");
  }
}

TEST_F(Failures, FolderNamesTheBundlerWouldMisreadFailAlone) {
  GoodSource("Good");
  struct Case {
    std::string name;
    const char* says;
  };
  const Case cases[] = {
      {"a\\b", "backslash"},
      {"star*", "\"*\""},
      {"versioning.json", "versioning.json"},
      {"shims.js", "shims.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/src");
    GoodSource("Good");
    GoodSource(c.name);
    RunResult r = Build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("skipped source " + c.name + ": "));
    EXPECT_THAT(r.out, HasSubstr(c.says));
    EXPECT_EQ(dir_.Read("bundles/Good/info.json"), R"({"name":"Good","id":"Good"})");
    EXPECT_TRUE(dir_.Exists("bundles/Good/index.js"));
    EXPECT_THAT(dir_.Read("bundles/versioning.json"), HasSubstr("\"sources\":[{\"id\":\"Good\""));
  }
  // A line break in a name builds, and never breaks a log line.
  fs::remove_all(dir_.path() + "/src");
  Source("line\nbreak", "export default { name: 'lb' };\n");
  RunResult r = Build();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(LogMessages(r.err),
              testing::Contains(testing::StartsWith("bundler: generated info for line\\nbreak: ")));
  EXPECT_TRUE(dir_.Exists("bundles/line\nbreak/index.js"));
}

// Runaway configuration code ends in a numbered line naming a bound, and the
// next source still builds. Which bound a growing heap meets first depends on
// how fast the machine fills a gibibyte, so that case accepts either; the
// memory bound's own text is checked, with a small limit, by the engine's
// tests.
TEST_F(Failures, RunawayConfigurationsAreStopped) {
  Source("A1", "while (true) {}\nexport default {};\n");
  Source("A2", "Promise.resolve().then(() => { for (;;) {} });\nexport default { name: 'p' };\n");
  Source("A3",
         "const all: object[] = [];\nfor (;;) all.push({ n: all.length });\n"
         "export default {};\n");
  GoodSource("A4");
  RunResult r = Build();
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_THAT(lines[0], testing::StartsWith("1 err: "));
  EXPECT_THAT(lines[0], HasSubstr("10s"));
  EXPECT_THAT(lines[1], testing::StartsWith("1 err: "));
  EXPECT_THAT(lines[1], HasSubstr("10s"));
  EXPECT_THAT(lines[2], testing::ContainsRegex(
                            "^1 err: Error: the configuration script (ran longer than 10s|ran out "
                            "of memory \\(limit 1 GiB\\)) and was stopped"));
  EXPECT_EQ(dir_.Read("bundles/A4/info.json"), R"({"name":"A4","id":"A4"})");
}

// Every file below `root` and its bytes, buildTime masked: two builds of
// the same project give the same tree.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string bytes =
        entry.is_regular_file() ? testsupport::ReadFile(entry.path().string()) : "/";
    bytes = std::regex_replace(bytes, std::regex(R"("buildTime":[0-9]+)"), R"("buildTime":T)");
    tree[fs::relative(entry.path(), root).string()] = std::move(bytes);
  }
  return tree;
}

// A disk that fills up part-way publishes nothing: whatever the fill level,
// the build either publishes a whole repository or fails with status 1,
// naming the disk's error, and leaves the previous one byte for byte.
TEST_F(Failures, AFullDiskPublishesNothing) {
  const std::string mount_point = dir_.path() + "/disk";
  SmallDisk disk(mount_point, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string project = mount_point + "/project";
  fs::create_directory_symlink(testsupport::FixtureNodeModules(), mount_point + "/node_modules");
  dir_.Write("disk/project/src/A/main.ts", "export const ok = Buffer.from('a').length;\n");
  dir_.Write("disk/project/src/A/qmconfig.ts", "export default { name: 'A' };\n");
  dir_.Write("disk/project/src/A/static/big.bin", std::string(120 * 1024, 'x'));
  dir_.Write("disk/project/src/B/main.ts", "export const ok = 2;\n");
  dir_.Write("disk/project/src/B/qmconfig.ts", "export default { name: 'B' };\n");
  RunResult first = testsupport::Run(ProgramPath(), {"bundle", "--cwd", project});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto whole = Tree(project + "/bundles");
  ASSERT_TRUE(whole.count("A/static/big.bin"));

  // The room left for the next build, from none to nearly enough.
  int failed = 0;
  for (int room_kib = 0; room_kib <= 360; room_kib += 24) {
    SCOPED_TRACE(room_kib);
    fs::remove(mount_point + "/filler");
    struct statvfs fs_info;
    ASSERT_EQ(::statvfs(mount_point.c_str(), &fs_info), 0);
    const long long free_bytes = static_cast<long long>(fs_info.f_bavail) * fs_info.f_frsize;
    const long long filler = std::max(0LL, free_bytes - room_kib * 1024LL);
    dir_.Write("disk/filler", std::string(static_cast<size_t>(filler), 'f'));
    RunResult r = testsupport::Run(ProgramPath(), {"bundle", "--cwd", project});
    EXPECT_EQ(Tree(project + "/bundles"), whole) << r.err;
    EXPECT_FALSE(fs::exists(project + "/.bundles.build")) << r.err;
    if (r.status == 0) continue;
    ++failed;
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(LogMessages(r.err).back(),
                testing::ContainsRegex("^(bundler: nothing was published, " + project +
                                       "/bundles is left as it was|error writing shims.js): "
                                       ".*[Nn]o space left on device"))
        << r.err;
  }
  EXPECT_GT(failed, 0);
}

// The output folder is judged by where it leads: through a link out of the
// project, nothing is written, replaced or removed anywhere.
TEST_F(Failures, AnOutputPathThroughALinkChangesNothing) {
  GoodSource("Good");
  TempDir elsewhere;
  elsewhere.Write("site/keep.txt", "keep");
  elsewhere.Write("other/keep.txt", "keep");
  fs::create_directories(dir_.path() + "/bundles");
  fs::create_directory_symlink(elsewhere.path(), dir_.path() + "/bundles/ln");
  RunResult through =
      testsupport::Run(ProgramPath(), {"bundle", "--cwd", dir_.path(), "-o", "ln/site"});
  EXPECT_EQ(through.status, 1);
  EXPECT_EQ(LogMessages(through.err).back(),
            "bundler: the output folder " + dir_.path() +
                "/bundles/ln/site leads through a link (" + dir_.path() +
                "/bundles/ln is a link to " + elsewhere.path() +
                "); refusing to delete and rewrite what it leads to");

  fs::remove_all(dir_.path() + "/bundles");
  fs::create_directory_symlink(elsewhere.path() + "/other", dir_.path() + "/bundles");
  RunResult linked = Build();
  EXPECT_EQ(linked.status, 1);
  EXPECT_THAT(LogMessages(linked.err).back(), HasSubstr("/bundles is a link to "));
  EXPECT_TRUE(fs::is_symlink(dir_.path() + "/bundles"));
  for (const std::string& tree : {std::string("site"), std::string("other")}) {
    EXPECT_EQ(Tree(elsewhere.path() + "/" + tree),
              (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
  }
  EXPECT_EQ(Tree(elsewhere.path()).size(), 4u);
}

// A previous output that can't be removed (here: something is mounted in
// it) is named with the removal's own error once the new one is in place;
// the next build, which would have to remove it first, changes nothing.
TEST_F(Failures, AnOutputFolderThatCantBeRemovedIsNamed) {
  GoodSource("Good");
  SmallDisk held(dir_.path() + "/bundles/held", "64k");
  if (!held.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  RunResult r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(LogMessages(r.err).back(),
              testing::StartsWith("bundler: the previous output could not be removed: remove " +
                                  dir_.path() + "/.bundles.build"));
  EXPECT_TRUE(dir_.Exists("bundles/Good/index.js"));
  RunResult next = Build();
  EXPECT_EQ(next.status, 1);
  EXPECT_THAT(LogMessages(next.err).back(), testing::StartsWith("error writing shims.js: remove " +
                                                                dir_.path() + "/.bundles.build"));
  EXPECT_TRUE(dir_.Exists("bundles/Good/index.js"));
  // The mount went along with the previous output.
  ::umount2((dir_.path() + "/.bundles.build/held").c_str(), MNT_DETACH);
}

}  // namespace
