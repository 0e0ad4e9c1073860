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

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
  while (!build.empty() && build.back().rfind(kBuildDone, 0) != 0) build.pop_back();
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
    live_.LinkNodeModules();
    live_.Write("package.json", "{}\n");
    live_.Write("src/shared/util.ts", "export const greet = (s: string) => 'hi ' + s;\n");
    live_.Write("src/shared/meta.ts", "export const author = 'team';\n");
    for (int i = 0; i < 5; ++i) AddSource(i);
  }

  static std::string Name(int i) { return "Src" + std::to_string(i); }

  void AddSource(int i) {
    const std::string folder = "src/" + Name(i) + "/";
    live_.Write(folder + "helper.ts", "export const own = " + std::to_string(i) + ";\n");
    // Every other source imports the shared helper; all use the shim's Buffer.
    std::string main = "import { own } from './helper';\n";
    if (i % 2 == 0)
      main += "import { greet } from '../shared/util';\nexport const g = greet('x');\n";
    main += "export const v = own + Buffer.byteLength('" + Name(i) + "');\n";
    live_.Write(folder + "main.ts", main);
    live_.Write(folder + "qmconfig.ts",
                i % 3 == 0 ? "import { author } from '../shared/meta';\nexport default { name: '" +
                                 Name(i) + "', author };\n"
                           : "export default { name: '" + Name(i) + "' };\n");
    live_.Write(folder + "static/icon.svg", "<svg/>\n");
  }

  void Start() {
    // The first rebuild is to bundle what it touched alone, not also the
    // files written by SetUp a moment before the first build.
    std::this_thread::sleep_for(kPastTheStampSlack);
    child_ = std::make_unique<ChildProcess>(testsupport::ProgramPath(),
                                            std::vector<std::string>{"serve"}, live_.path());
    ASSERT_TRUE(child_->WaitForErr(kReady)) << child_->Err();
  }

  // A save the poller can't miss whatever the clock's granularity: the
  // modification time moves on by whole seconds.
  void Save(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(live_.path()) / relative;
    const auto before =
        fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    live_.Write(relative, content);
    fs::last_write_time(path, before + 2s);
  }
  void Append(const std::string& relative, const std::string& text) {
    Save(relative, live_.Read(relative) + text);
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
    const std::string good = live_.Read(file);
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
    TempDir cold;
    cold.LinkNodeModules();
    fs::copy(live_.path() + "/src", cold.path() + "/src", fs::copy_options::recursive);
    fs::copy(live_.path() + "/package.json", cold.path() + "/package.json");
    testsupport::RunResult r =
        testsupport::Run(testsupport::ProgramPath(), {"bundle", "--cwd", cold.path()});
    EXPECT_EQ(Tree(live_.path() + "/bundles"), Tree(cold.path() + "/bundles"));
    EXPECT_EQ(Masked(LastBuild(child_->Err()), live_.path()),
              Masked(testsupport::LogMessages(r.err), cold.path()));
    EXPECT_FALSE(fs::exists(live_.path() + "/.bundles.previous-build"));
  }

  TempDir live_;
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
      all.push_back(Identity(live_.path() + "/bundles/" + Name(i) + "/index.js"));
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

TEST_F(Rebuild, RandomEditsGiveWhatAColdBuildGives) {
  const int steps = EnvInt("QM_REBUILD_STEPS", 12);
  const unsigned seed = static_cast<unsigned>(EnvInt("QM_REBUILD_SEED", 20261216));
  std::mt19937 random(seed);
  Start();
  std::vector<int> sources = {0, 1, 2, 3, 4};
  int next_source = 5;
  const auto pick = [&] { return sources[random() % sources.size()]; };
  const auto folder = [&](int i) { return "src/" + Name(i) + "/"; };

  for (int step = 0; step < steps; ++step) {
    const int kind = static_cast<int>(random() % 10);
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
        fs::remove_all(live_.path() + "/" + folder(sources[k]));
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
    }
    WaitForRebuild(builds);
    ExpectSameAsColdBuild("step " + tag + ": " + what);
    if (HasFailure()) break;
  }
  child_->WriteInput("s\n");
  EXPECT_EQ(child_->Wait(60s).status, 0);
}

}  // namespace
