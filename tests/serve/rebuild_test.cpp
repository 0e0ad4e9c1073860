// Rebuilds inside `serve` bundle again only the scripts whose files changed
// and carry the others from the previous build. Whatever they carry, the
// output folder after each rebuild must be the one a cold `bundle` of the
// same project writes: checked here after a seeded sequence of random edits,
// the whole tree byte for byte, and the build's log lines.
//
// QM_REBUILD_STEPS and QM_REBUILD_SEED make the sequence longer or another
// (the benchmarks run a long one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "process.h"
#include "serve_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using serve_lines::kBuildDone;
using serve_lines::kBuildStart;
using serve_lines::kReady;
using testsupport::ChildProcess;
using testsupport::CountOccurrences;
using testsupport::TempDir;

// A build can't vouch for a file whose change time lies within 50 ms of its
// start (file times come from a coarse clock: see bundler/file_stamp.h), and
// the next build bundles that file's scripts again. A change time can't be
// set, and nothing reports when the clock has moved on: files written just
// before a build are given this long.
constexpr auto kPastTheStampSlack = 200ms;

// The poller reports one change per cycle, 300 ms apart, and a save made
// while a cycle was listing is reported by the next one, with a build of its
// own. Nothing the program shows tells that a cycle has looked at a save and
// found nothing left, so after the last build the test waits out more than
// two cycles for any further one.
constexpr auto kLaterReport = 800ms;

// Every file below `root` with its bytes; versioning.json with its build
// time masked, the one thing two builds of the same state may differ in.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      files[relative + "/"] = "";
      continue;
    }
    std::string bytes = testsupport::ReadFile(entry.path().string());
    if (relative == "versioning.json") {
      bytes = std::regex_replace(bytes, std::regex("\"buildTime\":[0-9]+"), "\"buildTime\":0");
    }
    files[relative] = bytes;
  }
  return files;
}

// The first line two texts differ in, as each has it.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t newline = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  const auto line = [from](const std::string& text) {
    if (from >= text.size()) return std::string();
    const size_t end = std::min(text.find('\n', from), text.size());
    return text.substr(from, std::min<size_t>(end - from, 120));
  };
  return "'" + line(a) + "' against '" + line(b) + "'";
}

// The files that are in one tree only or differ, by name: the bytes of a
// whole repository are too many to read in a failure.
std::vector<std::string> Differences(const std::map<std::string, std::string>& served,
                                     const std::map<std::string, std::string>& cold) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : served) {
    const auto it = cold.find(name);
    if (it == cold.end()) names.push_back(name + " (not in the cold build)");
    else if (it->second != bytes) names.push_back(name + " (other bytes: " + FirstDifference(bytes, it->second) + ")");
  }
  for (const auto& [name, bytes] : cold) {
    if (!served.count(name)) names.push_back(name + " (only in the cold build)");
  }
  return names;
}

// One build's log messages with their durations and the base directory masked.
std::vector<std::string> Masked(const std::vector<std::string>& messages, const std::string& base) {
  static const std::regex duration(": [0-9][^ ]*$");
  std::vector<std::string> out;
  for (std::string m : messages) {
    if (m.rfind(kBuildStart, 0) == 0)
      m = std::string(kBuildStart) + (m.substr(sizeof kBuildStart - 1) == base ? "<base>" : m);
    out.push_back(std::regex_replace(m, duration, ": <duration>"));
  }
  return out;
}

// The messages of the last build in a log.
std::vector<std::string> LastBuild(const std::string& err) {
  std::vector<std::string> all = testsupport::LogMessages(err);
  size_t start = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind(kBuildStart, 0) == 0) start = i;
  }
  std::vector<std::string> build(all.begin() + static_cast<long>(std::min(start, all.size())),
                                 all.end());
  // Up to the versioning file's line, and the line naming the sources left
  // out, which a build that left some out gives right after it.
  size_t end = build.size();
  while (end > 0 && build[end - 1].rfind(kBuildDone, 0) != 0) --end;
  if (end > 0 && end < build.size() &&
      build[end].find(" sources published; not published: ") != std::string::npos) {
    ++end;
  }
  build.resize(end);
  return build;
}

// Which file this is: a carried script is the previous build's file (a link
// to it), with its time; a script bundled again is a new file, which may
// reuse the number of one deleted meanwhile, but not its time.
std::pair<ino_t, long long> Identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

class Rebuild : public testing::Test {
 protected:
  void SetUp() override {
    if (root_.empty()) root_ = live_.path();
    fs::create_directory_symlink(testsupport::FixtureNodeModules(), root_ + "/node_modules");
    Write("package.json", "{}\n");
    Write("src/shared/util.ts", "export const greet = (s: string) => 'hi ' + s;\n");
    Write("src/shared/meta.ts", "export const author = 'team';\n");
    for (int i = 0; i < 5; ++i) AddSource(i);
  }

  // Writes in place, as editors that keep the file do.
  void Write(const std::string& relative, const std::string& content) const {
    const fs::path full = fs::path(root_) / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Read(const std::string& relative) const {
    return testsupport::ReadFile(root_ + "/" + relative);
  }

  static std::string Name(int i) { return "Src" + std::to_string(i); }

  void AddSource(int i) {
    const std::string folder = "src/" + Name(i) + "/";
    Write(folder + "helper.ts", "export const own = " + std::to_string(i) + ";\n");
    // Every other source imports the shared helper; all use the shim's Buffer.
    std::string main = "import { own } from './helper';\n";
    if (i % 2 == 0)
      main += "import { greet } from '../shared/util';\nexport const g = greet('x');\n";
    main += "export const v = own + Buffer.byteLength('" + Name(i) + "');\n";
    Write(folder + "main.ts", main);
    Write(folder + "qmconfig.ts",
                i % 3 == 0 ? "import { author } from '../shared/meta';\nexport default { name: '" +
                                 Name(i) + "', author };\n"
                           : "export default { name: '" + Name(i) + "' };\n");
    Write(folder + "static/icon.svg", "<svg/>\n");
  }

  void Start() {
    // The first rebuild is to bundle what it touched alone, not also the
    // files written by SetUp a moment before the first build.
    std::this_thread::sleep_for(kPastTheStampSlack);
    child_ = std::make_unique<ChildProcess>(testsupport::ProgramPath(),
                                            std::vector<std::string>{"serve"}, root_);
    ASSERT_TRUE(child_->WaitForErr(kReady)) << child_->Err();
  }

  // A save the poller can't miss whatever the clock's granularity: the
  // modification time moves on by whole seconds.
  void Save(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(root_) / relative;
    const auto before =
        fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    Write(relative, content);
    fs::last_write_time(path, before + 2s);
  }
  void Append(const std::string& relative, const std::string& text) {
    Save(relative, Read(relative) + text);
  }

  // Waits until the builds the saves started have all ended and the poller
  // has had time to start any further one.
  void WaitForRebuild(int builds_before) {
    ASSERT_TRUE(child_->WaitForErr(kBuildDone, builds_before + 1, 60s)) << child_->Err();
    for (;;) {
      std::this_thread::sleep_for(kLaterReport);
      const std::string err = child_->Err();
      const int started = CountOccurrences(err, kBuildStart);
      const int done = CountOccurrences(err, kBuildDone);
      if (started == done) return;
      ASSERT_TRUE(child_->WaitForErr(kBuildDone, started, 60s)) << err;
    }
  }
  int Builds() { return CountOccurrences(child_->Err(), kBuildDone); }

  // A file saved a moment before a rebuild starts may change again while the
  // bundler reads it, so that rebuild can't vouch for its bytes and the next
  // one bundles its scripts again, depending on when the poller saw the save.
  // A save no script reads lets such files settle before a step is measured.
  void LetSavedFilesSettle() {
    const int builds = Builds();
    Append("src/" + Name(4) + "/qmconfig.ts", "// settled\n");
    WaitForRebuild(builds);
  }

  // A save that breaks `file`, then the save that mends it, each followed
  // by its rebuild and checked against a cold build.
  void BreakAndMend(const std::string& file, const std::string& mistake, const std::string& tag) {
    const int builds = Builds();
    const std::string good = Read(file);
    Save(file, good + mistake);
    WaitForRebuild(builds);
    ExpectSameAsColdBuild("step " + tag + ": " + file + " broken");
    const int broken_builds = Builds();
    Save(file, good);
    WaitForRebuild(broken_builds);
    ExpectSameAsColdBuild("step " + tag + ": " + file + " mended");
  }

  // The same project state built cold in a folder of its own: the trees and
  // the log lines must be the same.
  void ExpectSameAsColdBuild(const std::string& step) {
    SCOPED_TRACE(step);
    // The whole project, links as links, but what a build wrote.
    // As deep below its temporary folder as the project: scripts name the
    // packages they bundle by paths relative to the project.
    TempDir cold;
    const std::string cold_root = cold.path() + layout_;
    fs::create_directories(cold_root);
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (name == "bundles" || name.starts_with(".bundles") || name == "lost+found") continue;
      fs::copy(entry.path(), cold_root + "/" + name,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    testsupport::RunResult r =
        testsupport::Run(testsupport::ProgramPath(), {"bundle", "--cwd", cold_root});
    EXPECT_THAT(Differences(Tree(root_ + "/bundles"), Tree(cold_root + "/bundles")),
                testing::IsEmpty());
    EXPECT_EQ(Masked(LastBuild(child_->Err()), root_),
              Masked(testsupport::LogMessages(r.err), cold_root));
    EXPECT_FALSE(fs::exists(root_ + "/.bundles.previous-build"));
    EXPECT_FALSE(fs::exists(root_ + "/.bundles.build"));
  }

  TempDir live_;
  std::string root_;  // the project: live_, unless a test puts it elsewhere
  std::string layout_;  // where root_ lies below its temporary folder
  std::unique_ptr<ChildProcess> child_;
};

// The plain cases, each checked by what it must carry: a save of one
// source's file bundles that source alone, a shared helper's every source
// importing it, and the console's rebuild everything.
TEST_F(Rebuild, ASaveBundlesOnlyTheScriptsItTouched) {
  Start();
  const auto inodes = [&] {
    std::vector<std::pair<ino_t, long long>> all;
    for (int i = 0; i < 5; ++i)
      all.push_back(Identity(root_ + "/bundles/" + Name(i) + "/index.js"));
    return all;
  };
  auto before = inodes();
  int builds = Builds();
  Append("src/Src1/main.ts", "export const more = 1;\n");
  WaitForRebuild(builds);
  auto after = inodes();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i] == before[i], i != 1) << Name(i);
  ExpectSameAsColdBuild("own file");

  LetSavedFilesSettle();
  before = inodes();
  builds = Builds();
  Append("src/shared/util.ts", "export const extra = 2;\n");
  WaitForRebuild(builds);
  after = inodes();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i] == before[i], i % 2 == 1) << Name(i);
  ExpectSameAsColdBuild("shared helper");

  // A configuration's edit changes no script.
  LetSavedFilesSettle();
  before = inodes();
  builds = Builds();
  Append("src/Src2/qmconfig.ts", "export const unused = 1;\n");
  WaitForRebuild(builds);
  EXPECT_EQ(inodes(), before);
  ExpectSameAsColdBuild("configuration");

  // The console's rebuild is the one build it starts: no later one to wait for.
  builds = Builds();
  child_->WriteInput("r\n");
  ASSERT_TRUE(child_->WaitForErr(kBuildDone, builds + 1, 60s)) << child_->Err();
  after = inodes();
  for (int i = 0; i < 5; ++i) EXPECT_NE(after[i], before[i]) << Name(i);
  child_->WriteInput("s\n");
  EXPECT_EQ(child_->Wait(60s).status, 0);
}

// What changes how an import resolves, or what a name stands for, without
// changing a file a script was made from: each case is followed by a
// rebuild, started by a save no script reads, that must give what a cold
// build gives.
class ResolutionRebuild : public Rebuild {
 protected:
  void SetUp() override {
    Rebuild::SetUp();
    // node_modules as package managers that link lay it out: a folder of
    // links, one of them to a package being worked on beside the project.
    fs::remove(root_ + "/node_modules");
    fs::create_directory(root_ + "/node_modules");
    for (const auto& entry : fs::directory_iterator(testsupport::FixtureNodeModules())) {
      fs::create_directory_symlink(entry.path(),
                                   root_ + "/node_modules/" + entry.path().filename().string());
    }
    Write("vendor/pkgz-1/index.js", "export const z = 'z1';\n");
    Write("vendor/pkgz-2/index.js", "export const z = 'z2';\n");
    fs::create_directory_symlink("../vendor/pkgz-1", root_ + "/node_modules/pkgz");
    Write("node_modules/pkgw/index.js", "export const w = 'far';\n");
    Write("node_modules/pkgy/index.js", "export const y = 'package';\n");
    Write("lib/util.js", "export const u = 'js';\n");
    Write("lib/uses-w.ts", "export { w } from 'pkgw';\n");
    Write("lib/v1.ts", "export const version = 1;\n");
    Write("lib/v2.ts", "export const version = 2;\n");
    fs::create_symlink("v1.ts", root_ + "/lib/current.ts");
    fs::create_directory(root_ + "/first");
    Write("second/thing.ts", "export const thing = 'second';\n");
    Write("data/a.json", "{\"a\": 1}\n");
    Write("themes/dark.ts", "export const theme = 'dark';\n");
    Write("themes/light.ts", "export const theme = 'light';\n");
    Write("tsconfig.json", R"({
  // the project's own settings on top of the shared ones
  "extends": "./configs/base",
  "compilerOptions": {"baseUrl": ".", "paths": {"@alias/*": ["first/*", "second/*"]}},
})");
    Write("configs/base.json", R"({"compilerOptions": {"useDefineForClassFields": false}})");

    Append("src/Src0/main.ts",
           "class Box { size = 1; }\nexport const box = new Box();\n"
           "export const load = (n: string) => import(`../../data/${n}.json`);\n");
    Append("src/Src1/main.ts",
           "import { u } from '../../lib/util';\nimport { version } from '../../lib/current';\n"
           "export const lib = [u, version];\n");
    Append("src/Src2/main.ts",
           "import { thing } from '@alias/thing';\nimport { theme } from './theme';\n"
           "export const t2 = [thing, theme];\n");
    fs::create_symlink("../../themes/dark.ts", root_ + "/src/Src2/theme.ts");
    Append("src/Src3/main.ts",
           "import { z } from 'pkgz';\nimport { w } from '../../lib/uses-w';\n"
           "export const zw = [z, w];\n");
    Append("src/Src4/main.ts", "import { y } from 'pkgy';\nexport const y4 = y;\n");
    for (const char* copy : {"five-a", "five-b"}) {
      Write(std::string("sources/") + copy + "/main.ts",
            std::string("export const five = '") + copy + "';\n");
      Write(std::string("sources/") + copy + "/qmconfig.ts",
            std::string("export default { name: '") + copy + "' };\n");
    }
    fs::create_directory_symlink("../sources/five-a", root_ + "/src/Src5");
    Write("src/shared/notes.ts", "// no script reads this\n");
  }

  // A link moved to another target in one step, as `ln -sfn` does.
  void Repoint(const std::string& link, const std::string& target) {
    const std::string path = root_ + "/" + link;
    const std::string next = path + ".next";
    fs::create_symlink(target, next);
    fs::rename(next, path);
  }
};

TEST_F(ResolutionRebuild, EveryChangeToWhatAnImportFindsIsSeen) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a module beside the imported one, preferred to it",
       [&] { Write("lib/util.ts", "export const u = 'ts';\n"); }},
      // Found before any of the names with an extension, whatever its bytes.
      {"an extensionless file where an import looks first",
       [&] { Write("lib/util", "export const u = 'bare';\n"); }},
      {"a file where a first paths fallback looks",
       [&] { Write("first/thing.ts", "export const thing = 'first';\n"); }},
      {"a package in a nearer node_modules",
       [&] { Write("lib/node_modules/pkgw/index.js", "export const w = 'near';\n"); }},
      {"a new file a glob import matches", [&] { Write("data/b.json", "{\"b\": 2}\n"); }},
      {"a folder that baseUrl finds before the package",
       [&] { Write("pkgy/index.ts", "export const y = 'baseUrl';\n"); }},
      {"an imported link re-pointed", [&] { Repoint("lib/current.ts", "v2.ts"); }},
      {"a link below src re-pointed",
       [&] { Repoint("src/Src2/theme.ts", "../../themes/light.ts"); }},
      {"a package re-linked", [&] { Repoint("node_modules/pkgz", "../vendor/pkgz-2"); }},
      {"a linked source folder re-pointed", [&] { Repoint("src/Src5", "../sources/five-b"); }},
      {"a link replaced by a file",
       [&] {
         fs::remove(root_ + "/lib/current.ts");
         Write("lib/current.ts", "export const version = 3;\n");
       }},
      {"a file the settings extend",
       [&] { Write("configs/base.json", R"({"compilerOptions": {"useDefineForClassFields": true}})"); }},
  };
  Start();
  ExpectSameAsColdBuild("first build");
  for (const Case& c : cases) {
    // So that no row passes because the one before left files too new to
    // vouch for, which the next build reads again whatever changed.
    LetSavedFilesSettle();
    // A change made a moment after a build is one the next build must see
    // by what it is, not by the clock having moved on.
    const int builds = Builds();
    c.change();
    Append("src/shared/notes.ts", "// after: " + std::string(c.what) + "\n");
    WaitForRebuild(builds);
    ExpectSameAsColdBuild(c.what);
    if (HasFailure()) break;
  }
  child_->WriteInput("s\n");
  EXPECT_EQ(child_->Wait(60s).status, 0);
}

TEST_F(ResolutionRebuild, RandomEditsGiveWhatAColdBuildGives) {
  const int steps = EnvInt("QM_REBUILD_STEPS", 12);
  const unsigned seed = static_cast<unsigned>(EnvInt("QM_REBUILD_SEED", 20261216));
  std::mt19937 random(seed);
  Start();
  std::vector<int> sources = {0, 1, 2, 3, 4};
  int next_source = 6;  // Src5 is a link to a folder outside src
  const auto pick = [&] { return sources[random() % sources.size()]; };
  const auto folder = [&](int i) { return "src/" + Name(i) + "/"; };

  for (int step = 0; step < steps; ++step) {
    const int kind = static_cast<int>(random() % 15);
    const int builds = Builds();
    const std::string tag = std::to_string(step);
    std::string what;
    switch (kind) {
      case 0:
        what = "own file";
        Append(folder(pick()) + "main.ts", "export const s" + tag + " = " + tag + ";\n");
        break;
      case 1:
        what = "own helper";
        Append(folder(pick()) + "helper.ts", "export const h" + tag + " = 'h';\n");
        break;
      case 2:
        what = "shared helper";
        Append("src/shared/util.ts", "export const u" + tag + " = " + tag + ";\n");
        break;
      case 3:
        what = "configuration";
        Append(folder(pick()) + "qmconfig.ts", "export const c" + tag + " = 1;\n");
        break;
      case 4: {
        what = "added source";
        AddSource(next_source);
        sources.push_back(next_source++);
        // Creations alone start no build; the save of another file does.
        Append(folder(sources.front()) + "main.ts", "// " + tag + "\n");
        break;
      }
      case 5: {
        if (sources.size() < 3) continue;
        what = "deleted source";
        const size_t k = random() % sources.size();
        fs::remove_all(root_ + "/" + folder(sources[k]));
        sources.erase(sources.begin() + static_cast<long>(k));
        Append(folder(sources.front()) + "main.ts", "// " + tag + "\n");
        break;
      }
      case 6:
        BreakAndMend(folder(pick()) + "main.ts", "export const broken = ;\n", tag);
        continue;
      case 7: {
        what = "two saves in one cycle";
        const int a = pick();
        const int b = pick();
        Append(folder(a) + "main.ts", "export const a" + tag + " = 1;\n");
        Append(folder(b) + "helper.ts", "export const b" + tag + " = 2;\n");
        break;
      }
      // A mistake costs only the sources it belongs to, and its fix brings
      // them back: in the helper some sources share, in a configuration.
      case 8:
        BreakAndMend("src/shared/util.ts", "export const broken = ];\n", tag);
        continue;
      case 9:
        BreakAndMend(folder(pick()) + "qmconfig.ts", "export const broken = {;\n", tag);
        continue;
      // What changes how imports resolve, with no file a script was made of
      // changed: a save no script reads starts the build.
      case 10:
        what = "a module beside an imported one";
        if (fs::exists(root_ + "/lib/util.ts")) {
          fs::remove(root_ + "/lib/util.ts");
        } else {
          Write("lib/util.ts", "export const u = 'ts " + tag + "';\n");
        }
        Append("src/shared/notes.ts", "// " + tag + "\n");
        break;
      case 11:
        what = "an imported link re-pointed";
        Repoint("lib/current.ts", fs::read_symlink(root_ + "/lib/current.ts") == "v1.ts"
                                      ? "v2.ts"
                                      : "v1.ts");
        Append("src/shared/notes.ts", "// " + tag + "\n");
        break;
      case 12:
        what = "a package re-linked";
        Repoint("node_modules/pkgz",
                fs::read_symlink(root_ + "/node_modules/pkgz") == "../vendor/pkgz-1"
                    ? "../vendor/pkgz-2"
                    : "../vendor/pkgz-1");
        Append("src/shared/notes.ts", "// " + tag + "\n");
        break;
      case 14:
        what = "a helper configurations import";
        Save("src/shared/meta.ts", "export const author = 'team " + tag + "';\n");
        break;
      case 13: {
        what = "a file the settings extend";
        const bool define = Read("configs/base.json").find("true") != std::string::npos;
        Write("configs/base.json", std::string(R"({"compilerOptions": {"useDefineForClassFields": )") +
                                       (define ? "false" : "true") + "}}");
        Append("src/shared/notes.ts", "// " + tag + "\n");
        break;
      }
    }
    WaitForRebuild(builds);
    ExpectSameAsColdBuild("step " + tag + ": " + what);
    if (HasFailure()) break;
  }
  child_->WriteInput("s\n");
  EXPECT_EQ(child_->Wait(60s).status, 0);
}

// A file system that keeps whole seconds (ext4 with small inodes, many
// network and removable ones): a second save within the second of the first
// leaves the stamp the first left, with the same size. The build between
// them can't vouch for the first one's bytes, so the next build bundles
// again what it was made into.
class CoarseRebuild : public Rebuild {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    const std::string image = images_.path() + "/coarse.img";
    mount_ = images_.path() + "/mnt";
    fs::create_directory(mount_);
    const std::string make = "truncate -s 32M " + image + " && mkfs.ext4 -q -F -I 128 " + image +
                             " 2>/dev/null && mount -o loop " + image + " " + mount_;
    if (std::system(make.c_str()) != 0) {
      mount_.clear();
      GTEST_SKIP() << "no loop-mounted ext4 here";
    }
    layout_ = "/mnt/project";
    root_ = images_.path() + layout_;
    fs::create_directory(root_);
    Rebuild::SetUp();
  }
  void TearDown() override {
    child_.reset();
    if (!mount_.empty()) {
      EXPECT_EQ(std::system(("umount -l " + mount_).c_str()), 0);
    }
  }

  TempDir images_;
  std::string mount_;
};

TEST_F(CoarseRebuild, TwoSavesWithinOneSecondAreNotMistakenForOne) {
  Start();
  const std::string main = "src/Src1/main.ts";
  const std::string good = Read(main);
  bool twice = false;
  for (int attempt = 0; attempt < 5 && !twice; ++attempt) {
    // From the start of a second, so that a build fits between two saves in it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(1s - (now % 1s) + 20ms);
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const int builds = Builds();
    Write(main, good + "export const t = 'a" + std::to_string(attempt) + "';\n");
    ASSERT_TRUE(child_->WaitForErr(kBuildDone, builds + 1, 60s)) << child_->Err();
    if (std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()) != second) {
      continue;
    }
    Write(main, good + "export const t = 'b" + std::to_string(attempt) + "';\n");
    twice = true;
  }
  if (!twice) GTEST_SKIP() << "no build ended within the second of its save";
  const int builds = Builds();
  Append("src/shared/meta.ts", "// a save that starts the next build\n");
  WaitForRebuild(builds);
  ExpectSameAsColdBuild("the second save");
  child_->WriteInput("s\n");
  EXPECT_EQ(child_->Wait(60s).status, 0);
}

}  // namespace
