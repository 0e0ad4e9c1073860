#include "esbuild/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "esbuild/packet.h"
#include "process.h"
#include "status_matchers.h"

namespace esbuild {
namespace {

// Services these tests kill or break leave the client writing to a closed pipe.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

using std::chrono::seconds;
using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// Bounds low enough for a test to wait them out. Assertions on how long
// something took only prove that it ended: never how fast.
const Bounds kShortBounds{seconds(1), seconds(1)};
constexpr seconds kEnded{30};

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The messages' texts alone, in order.
std::vector<std::string> Texts(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) texts.push_back(message.text);
  return texts;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

// Whether the process is gone altogether: ended and collected by its parent.
bool Gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The processes a binary made with StartNoting has started so far.
std::vector<pid_t> Started(const TempDir& dir) {
  std::vector<pid_t> started;
  if (!dir.Exists("starts")) return started;
  std::istringstream noted(dir.Read("starts"));
  for (pid_t pid; noted >> pid;) started.push_back(pid);
  return started;
}

// The client's service as seen from outside: the last process the binary
// started, while it runs; -1 when none does.
pid_t RunningService(const TempDir& dir) {
  const std::vector<pid_t> started = Started(dir);
  if (started.empty()) return -1;
  for (const testsupport::Child& child : testsupport::RunningChildren()) {
    if (child.pid == started.back()) return child.pid;
  }
  return -1;
}

// The first line of a stand-in script: notes each start in `dir`/starts.
std::string StartNoting(const TempDir& dir) {
  return "#!/bin/sh\necho $$ >> '" + dir.path() + "/starts'\n";
}

// A stand-in for the binary: a shell script that notes its start, writes
// `frames` (made here with the encoder under test) to its output, then runs
// `body`. With `later`, the starts after the first run that instead.
class FakeBinary {
 public:
  FakeBinary(const std::vector<std::string>& frames, const std::string& body,
             const std::string& later = "") {
    std::string bytes;
    for (const std::string& frame : frames) bytes += frame;
    dir_.Write("frames.bin", bytes);
    std::string script = StartNoting(dir_);
    if (!later.empty()) {
      script +=
          "if [ \"$(wc -l < '" + dir_.path() + "/starts')\" -gt 1 ]; then\n" + later + "\nfi\n";
    }
    dir_.Write("esbuild", script + "cd '" + dir_.path() + "'\ncat frames.bin\n" + body + "\n");
    ::chmod(path().c_str(), 0755);
  }
  std::string path() const { return dir_.path() + "/esbuild"; }
  const TempDir& dir() const { return dir_; }
  int starts() const { return static_cast<int>(Started(dir_).size()); }
  pid_t running() const { return RunningService(dir_); }

 private:
  TempDir dir_;
};

// The body of a stand-in that is the real binary: the service keeps the
// script's process, so its starts are noted too.
const std::string kRealBinary = std::string("exec '") + QM_ESBUILD_BINARY + "' \"$@\"";

BuildOptions IifeBuild(const TempDir& dir, std::vector<EntryPoint> entries, bool write) {
  BuildOptions options;
  options.entries = std::move(entries);
  options.flags = {"--log-level=silent", "--format=iife", "--global-name=source",
                   "--bundle",           "--metafile",    "--outdir=" + dir.path() + "/out"};
  options.write = write;
  options.abs_working_dir = dir.path();
  return options;
}

TEST(ClientTest, BuildsInMemoryAndReusesOneService) {
  TempDir dir;
  dir.Write("src/A/main.ts",
            "import { twice } from './lib';\nexport const answer: number = twice(21);\n");
  dir.Write("src/A/lib.ts", "export function twice(n: number) { return n * 2; }\n");
  dir.Write("src/B/main.ts", "export const name = 'b';\n");
  FakeBinary binary({}, kRealBinary);
  Client client(binary.path());
  EXPECT_EQ(binary.starts(), 0);

  BuildOptions options = IifeBuild(
      dir, {{dir.path() + "/src/A/main.ts", "A/index"}, {dir.path() + "/src/B/main.ts", "B/index"}},
      /*write=*/false);
  for (int build = 0; build < 3; ++build) {
    BuildResult result = client.Build(options);
    ASSERT_TRUE(result.errors.empty()) << Joined(Texts(result.errors));
    EXPECT_FALSE(result.service_failed);
    ASSERT_EQ(result.output_files.size(), 2u);
    EXPECT_EQ(result.output_files[0].path, dir.path() + "/out/A/index.js");
    EXPECT_EQ(result.output_files[1].path, dir.path() + "/out/B/index.js");
    EXPECT_TRUE(result.output_files[0].contents.rfind("var source = (() => {", 0) == 0)
        << result.output_files[0].contents;
    EXPECT_TRUE(Contains(result.output_files[0].contents, "return n * 2"));
    EXPECT_TRUE(Contains(result.metafile, "\"inputs\""));
    EXPECT_FALSE(dir.Exists("out")) << "an in-memory build wrote to disk";
  }
  EXPECT_EQ(binary.starts(), 1);
}

TEST(ClientTest, WritesToDiskOnlyWhenTheBuildSucceeds) {
  TempDir dir;
  dir.Write("src/A/main.ts", "export const a = 1;\n");
  dir.Write("src/B/main.ts", "export const b = ;\n");
  FakeBinary binary({}, kRealBinary);
  Client client(binary.path());

  BuildResult good =
      client.Build(IifeBuild(dir, {{dir.path() + "/src/A/main.ts", "A/index"}}, true));
  ASSERT_TRUE(good.errors.empty()) << Joined(Texts(good.errors));
  EXPECT_TRUE(good.output_files.empty());
  EXPECT_TRUE(dir.Exists("out/A/index.js"));

  BuildResult bad = client.Build(IifeBuild(
      dir,
      {{dir.path() + "/src/A/main.ts", "A2/index"}, {dir.path() + "/src/B/main.ts", "B/index"}},
      true));
  EXPECT_FALSE(bad.service_failed);
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].text, "Unexpected \";\"");
  ASSERT_TRUE(bad.errors[0].location.has_value());
  EXPECT_EQ(bad.errors[0].location->file, "src/B/main.ts");
  EXPECT_EQ(bad.errors[0].location->line, 1u);
  EXPECT_EQ(bad.errors[0].location->column, 17u);
  EXPECT_EQ(bad.errors[0].location->line_text, "export const b = ;");
  EXPECT_FALSE(dir.Exists("out/A2"));
  EXPECT_FALSE(dir.Exists("out/B"));
  EXPECT_EQ(binary.starts(), 1);
}

TEST(ClientTest, ReportsTheBundlersErrorTextsUnchanged) {
  TempDir dir;
  dir.Write("main.ts", "import './100%s.js';\nimport 'no-such-package';\n");
  FakeBinary binary({}, kRealBinary);
  Client client(binary.path());
  BuildResult result = client.Build(IifeBuild(dir, {{dir.path() + "/main.ts", "x"}}, false));
  EXPECT_FALSE(result.service_failed);
  EXPECT_EQ(Texts(result.errors),
            (std::vector<std::string>{"Could not resolve \"./100%s.js\"",
                                      "Could not resolve \"no-such-package\""}));

  BuildOptions relative = IifeBuild(dir, {{"main.ts", "x"}}, false);
  relative.abs_working_dir = "some/where";
  result = client.Build(relative);
  EXPECT_FALSE(result.service_failed);
  EXPECT_EQ(
      Texts(result.errors),
      std::vector<std::string>{"The working directory \"some/where\" is not an absolute path"});
  EXPECT_EQ(binary.starts(), 1);
}

// A build's two passes may be in flight at once; each gets its own answer.
TEST(ClientTest, RunsBuildsFromSeveralThreadsSideBySideOnOneService) {
  TempDir dir;
  dir.Write("a.ts", "export const a: string = 'first';\n");
  dir.Write("b.ts", "export const b = ;\n");
  FakeBinary binary({}, kRealBinary);
  Client client(binary.path());
  std::vector<BuildResult> good(4), bad(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < good.size(); ++i) {
    threads.emplace_back([&, i] {
      good[i] = client.Build(IifeBuild(dir, {{dir.path() + "/a.ts", "a"}}, false));
    });
    threads.emplace_back([&, i] {
      bad[i] = client.Build(IifeBuild(dir, {{dir.path() + "/b.ts", "b"}}, false));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < good.size(); ++i) {
    ASSERT_TRUE(good[i].errors.empty()) << Joined(Texts(good[i].errors));
    ASSERT_EQ(good[i].output_files.size(), 1u);
    EXPECT_TRUE(Contains(good[i].output_files[0].contents, "\"first\""));
    EXPECT_EQ(Texts(bad[i].errors), std::vector<std::string>{"Unexpected \";\""});
    EXPECT_TRUE(bad[i].output_files.empty());
  }
  EXPECT_EQ(binary.starts(), 1);
}

TEST(ClientTest, ReportsAMissingOrUnusableBinary) {
  TempDir dir;
  dir.Write("not-executable", "#!/bin/sh\n");
  ::chmod((dir.path() + "/not-executable").c_str(), 0644);
  dir.Write("not-a-program", "no shebang, no machine code");
  ::chmod((dir.path() + "/not-a-program").c_str(), 0755);
  const struct {
    std::string binary;
    std::string says;
  } cases[] = {
      {dir.path() + "/libexec/esbuild",
       "esbuild not found: looked for it at \"" + dir.path() + "/libexec/esbuild\""},
      {dir.path() + "/not-executable", "is not an executable file"},
      {dir.path(), "is not an executable file"},
      {dir.path() + "/not-a-program", "/not-a-program\": Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary);
    Client client(c.binary);
    for (int attempt = 0; attempt < 2; ++attempt) {
      BuildResult result = client.Build(IifeBuild(dir, {}, false));
      EXPECT_TRUE(result.service_failed);
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_TRUE(Contains(result.errors[0].text, c.says)) << result.errors[0].text;
    }
    EXPECT_TRUE(testsupport::RunningChildren().empty());
  }
}

TEST(ClientTest, RefusesABinaryOfAnotherVersion) {
  TempDir dir;
  // The real binary refuses a host of another version and says so on stderr.
  Client client(QM_ESBUILD_BINARY, "0.0.1");
  BuildResult result = client.Build(IifeBuild(dir, {}, false));
  EXPECT_TRUE(result.service_failed);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(
      Contains(result.errors[0].text, "stopped before it announced its version (exit status 1)"))
      << result.errors[0].text;
  EXPECT_TRUE(Contains(result.errors[0].text, "does not match binary version"))
      << result.errors[0].text;
}

std::string VersionFrame(const std::string& version) {
  std::string frame(4, '\0');
  frame[0] = static_cast<char>(version.size());
  return frame + version;
}

TEST(ClientTest, ChecksTheAnnouncedVersion) {
  FakeBinary fake({VersionFrame("9.9.9")}, "exec cat >/dev/null");
  Client client(fake.path());
  BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
  EXPECT_TRUE(result.service_failed);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(
      Contains(result.errors[0].text,
               "is version \"9.9.9\", but this program needs version \"" + PinnedVersion() + "\""))
      << result.errors[0].text;
}

TEST(ClientTest, ReportsAServiceThatDiesMidBuildAndStartsAFreshOne) {
  FakeBinary fake({VersionFrame(PinnedVersion())},
                  "head -c 1 >/dev/null\necho 'panic: out of luck' >&2\nexit 3");
  Client client(fake.path());
  for (int build = 1; build <= 2; ++build) {
    BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
    EXPECT_TRUE(result.service_failed);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].text,
              "esbuild stopped before it answered (exit status 3): panic: out of luck");
    EXPECT_EQ(fake.starts(), build);
  }
}

TEST(ClientTest, ReplacesAServiceKilledBetweenBuilds) {
  TempDir dir;
  dir.Write("main.ts", "export const a = 1;\n");
  FakeBinary binary({}, kRealBinary);
  Client client(binary.path());
  BuildOptions options = IifeBuild(dir, {{dir.path() + "/main.ts", "a"}}, false);
  ASSERT_TRUE(client.Build(options).errors.empty());
  pid_t pid = binary.running();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Once the client has seen it end (and collected it), the next build runs
  // on a fresh service.
  for (int i = 0; i < 6000 && !Gone(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  BuildResult result = client.Build(options);
  EXPECT_TRUE(result.errors.empty()) << Joined(Texts(result.errors));
  EXPECT_EQ(binary.starts(), 2);
  EXPECT_GT(binary.running(), 0);
  EXPECT_NE(binary.running(), pid);
}

TEST(ClientTest, ReportsAPacketThatBreaksTheProtocolAndEndsTheService) {
  const struct {
    const char* name;
    std::string frame;
    std::string says;
  } cases[] = {
      {"malformed", std::string("\x05\0\0\0", 4) + std::string("\0\0\0\0\x09", 5),
       "esbuild sent a malformed packet: unknown value tag 9 (killed by signal 9)"},
      // Kept, answers nobody waits for would pile up.
      {"an answer to no request", EncodePacket({7, false, Value::Map({})}),
       "esbuild answered request 7, which no call is waiting for (killed by signal 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBinary fake({VersionFrame(PinnedVersion()), c.frame}, "exec sleep 600");
    Client client(fake.path());
    BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
    EXPECT_TRUE(result.service_failed);
    EXPECT_EQ(Texts(result.errors), std::vector<std::string>{c.says});
    EXPECT_EQ(fake.running(), -1);
  }
}

TEST(ClientTest, AnswersTheServicesRequests) {
  Packet ping{7, true, Value::Map({{"command", Value::String("ping")}})};
  Packet other{8, true,
               Value::Map({{"command", Value::String("on-start")}, {"key", Value::Uint32(0)}})};
  FakeBinary fake({VersionFrame(PinnedVersion()), EncodePacket(ping), EncodePacket(other)},
                  "exec timeout 2 cat > input.bin");
  {
    Client client(fake.path());
    BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
    EXPECT_TRUE(result.service_failed);
  }
  const std::string input = fake.dir().Read("input.bin");
  EXPECT_TRUE(Contains(input, EncodePacket({7, false, Value::Map({})})));
  EXPECT_TRUE(Contains(input, "Invalid command: on-start"));
  EXPECT_TRUE(Contains(input, "absWorkingDir")) << "the build request went out too";
}

// A child of this process that has been reaped is no longer ours to wait for;
// one still running, stopped or unreaped is.
bool Reaped(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ClientTest, ChecksThatTheBundlerRunsAndAnswers) {
  TempDir dir;
  dir.Write("not-executable", "#!/bin/sh\n");
  ::chmod((dir.path() + "/not-executable").c_str(), 0644);
  FakeBinary mute({}, "exec sleep 1000");
  FakeBinary other_version({VersionFrame("9.9.9")}, "exec cat >/dev/null");
  FakeBinary hangs_after_version({VersionFrame(PinnedVersion())}, "exec sleep 1000");
  FakeBinary real({}, kRealBinary);
  const struct {
    std::string binary;
    std::string says;      // empty: ready
    const TempDir* noted;  // where the binary notes its starts; none for one that can't start
    int starts;            // processes started by both checks
    // The real binary keeps the program's own bounds: how soon it answers on
    // a loaded machine is not what this checks.
    Bounds bounds = kShortBounds;
  } cases[] = {
      {real.path(), "", &real.dir(), 1, Bounds{}},
      {dir.path() + "/libexec/esbuild",
       "esbuild not found: looked for it at \"" + dir.path() + "/libexec/esbuild\"", nullptr, 0},
      {dir.path() + "/not-executable",
       "esbuild at \"" + dir.path() + "/not-executable\" is not an executable file", nullptr, 0},
      {mute.path(), "esbuild at \"" + mute.path() + "\" announced no version within 1s",
       &mute.dir(), 2},
      {other_version.path(), "is version \"9.9.9\", but this program needs version",
       &other_version.dir(), 2},
      // It answers the handshake but nothing after: started, then given up on.
      {hangs_after_version.path(),
       "esbuild stopped answering: nothing heard from it for 1s (killed by signal 9)",
       &hangs_after_version.dir(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary);
    Client client(c.binary, PinnedVersion(), c.bounds);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto start = Clock::now();
      base::Status checked = client.Check();
      EXPECT_LT(Clock::now() - start, kEnded);
      if (c.says.empty()) {
        EXPECT_THAT(checked, IsOk());
      } else {
        EXPECT_THAT(checked, FailsWith(c.says));
      }
    }
    // A ready service is kept for the next call; a failed one is not.
    if (c.noted != nullptr) {
      EXPECT_EQ(Started(*c.noted).size(), static_cast<size_t>(c.starts));
      EXPECT_EQ(RunningService(*c.noted) > 0, c.says.empty());
    }
  }
}

// Every build waiting on a service that went quiet fails, none for longer
// than the silence bound.
TEST(ClientTest, FailsTheBuildsInFlightOnASilentService) {
  FakeBinary fake({VersionFrame(PinnedVersion())}, "exec sleep 1000");
  Client client(fake.path(), PinnedVersion(), kShortBounds);
  std::vector<BuildResult> results(3);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (BuildResult& result : results) {
    threads.emplace_back([&] { result = client.Build(IifeBuild(fake.dir(), {}, false)); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(Clock::now() - start, kEnded);
  for (const BuildResult& result : results) {
    EXPECT_TRUE(result.service_failed);
    EXPECT_EQ(Texts(result.errors),
              std::vector<std::string>{
                  "esbuild stopped answering: nothing heard from it for 1s (killed by signal 9)"});
  }
  EXPECT_EQ(fake.running(), -1);
}

TEST(ClientTest, EndsAStoppedServiceAndRunsTheNextBuildOnAFreshOne) {
  TempDir dir;
  dir.Write("main.ts", "export const a = 1;\n");
  const BuildOptions options = IifeBuild(dir, {{dir.path() + "/main.ts", "a"}}, false);
  pid_t second = -1;
  FakeBinary binary({}, kRealBinary);
  {
    // The silence bound leaves the real binary's one-second pings room for a
    // loaded machine: 3 s was once passed at a load of 7 on two cores.
    Client client(binary.path(), PinnedVersion(), Bounds{seconds(15), seconds(5)});
    ASSERT_TRUE(client.Build(options).errors.empty());
    const pid_t first = binary.running();
    ASSERT_GT(first, 0);

    // Idle longer than the silence bound: its pings keep it alive.
    std::this_thread::sleep_for(seconds(6));
    EXPECT_EQ(binary.running(), first);

    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const auto start = Clock::now();
    BuildResult lost = client.Build(options);
    EXPECT_LT(Clock::now() - start, kEnded);
    EXPECT_TRUE(lost.service_failed);
    EXPECT_EQ(Texts(lost.errors),
              std::vector<std::string>{
                  "esbuild stopped answering: nothing heard from it for 5s (killed by signal 9)"});
    EXPECT_TRUE(Reaped(first));

    BuildResult next = client.Build(options);
    EXPECT_TRUE(next.errors.empty()) << Joined(Texts(next.errors));
    EXPECT_EQ(binary.starts(), 2);
    second = binary.running();
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    // The client goes while its service hangs: that ends and reaps it too.
    ASSERT_EQ(::kill(second, SIGSTOP), 0);
  }
  EXPECT_TRUE(Reaped(second));
}

// A script's printf of `bytes`, every byte as an octal escape.
std::string PrintfBytes(const std::string& bytes) {
  std::string out = "printf '";
  for (unsigned char byte : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    out += escape;
  }
  return out + "'";
}

// The length a frame's first four bytes claim.
uint32_t ClaimedLength(const std::string& bytes) {
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
  return length;
}

// The most memory this process has had resident so far, in KiB.
long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A build the real binary makes, to show that a client works again.
class WorksAgain {
 public:
  WorksAgain() { dir_.Write("main.ts", "export const a = 1;\n"); }
  BuildOptions options() const { return IifeBuild(dir_, {{dir_.path() + "/main.ts", "a"}}, false); }

 private:
  TempDir dir_;
};

// Streams that are no answer, refused at the length of their first frame over
// the limit. Nothing else would end these services in time: every byte
// restarts the silence bound, and the answer bound is minutes away.
TEST(ClientTest, EndsAServiceThatSendsAFrameOverTheLimit) {
  Bounds bounds;
  bounds.max_frame = 64 * 1024;
  std::string random(1 << 20, '\0');
  std::mt19937 generator(1);
  for (char& byte : random) byte = static_cast<char>(generator());
  const struct {
    const char* name;
    std::vector<std::string> frames;
    std::string body;
    bool names_binary;  // a failure before the version names where the binary is
    std::string says;
  } cases[] = {
      {"text where the version should be",
       {},
       "exec yes 'Usage: not the bundler'",
       true,
       "its first frame claims 1734439765 bytes, more than a version takes (256 at most); its "
       "output began \"Usage: not the bundler\\nUsage: no\" (killed by signal 9)"},
      // Its length alone is refused: nothing of what it claims ever comes.
      {"4 GiB claimed, then nothing",
       {VersionFrame(PinnedVersion()), std::string("\xf0\xff\xff\xff")},
       "exec sleep 1000",
       false,
       "esbuild sent a frame of 4294967280 bytes, over the limit of 65536 bytes (killed by "
       "signal 9)"},
      {"random bytes without end",
       {VersionFrame(PinnedVersion())},
       "while :; do cat random.bin; done",
       false,
       "esbuild sent a frame of " + std::to_string(ClaimedLength(random)) +
           " bytes, over the limit of 65536 bytes (killed by signal 9)"},
  };
  WorksAgain build;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBinary fake(c.frames, c.body, kRealBinary);
    fake.dir().Write("random.bin", random);
    Client client(fake.path(), PinnedVersion(), bounds);
    const auto start = Clock::now();
    BuildResult lost = client.Build(build.options());
    EXPECT_LT(Clock::now() - start, kEnded);
    EXPECT_TRUE(lost.service_failed);
    const std::string where = c.names_binary ? "esbuild at \"" + fake.path() + "\": " : "";
    EXPECT_EQ(Texts(lost.errors), std::vector<std::string>{where + c.says});
    EXPECT_EQ(fake.running(), -1);

    BuildResult next = client.Build(build.options());
    EXPECT_TRUE(next.errors.empty()) << Joined(Texts(next.errors));
    EXPECT_EQ(next.output_files.size(), 1u);
    EXPECT_EQ(fake.starts(), 2);
  }
  // Nothing near the 4 GiB claimed, nor the flood, was kept.
  EXPECT_LT(PeakResidentKib(), 256 * 1024);
}

// A service that keeps talking but never answers is ended once a request has
// waited the answer bound: its pings show that it runs, not that it works on
// the request. It reads what it is sent, so the answers to its pings flow.
TEST(ClientTest, EndsAServiceThatLeavesARequestUnanswered) {
  const std::string ping =
      EncodePacket({0, true, Value::Map({{"command", Value::String("ping")}})});
  std::string pings;
  for (int i = 0; i < 100; ++i) pings += ping;
  const struct {
    const char* name;
    std::string pinging;
    bool check;  // the request left unanswered is the readiness check, not a build
    std::string says;
  } cases[] = {
      {"pings ten times a second", "while :; do " + PrintfBytes(ping) + "; sleep 0.1; done", false,
       "esbuild gave no answer to a build within 1s (killed by signal 9)"},
      {"pings without pause", "while :; do " + PrintfBytes(pings) + "; done", true,
       "esbuild gave no answer to a readiness check within 1s (killed by signal 9)"},
  };
  // Only the answer bound is low.
  Bounds bounds;
  bounds.answer = seconds(1);
  WorksAgain build;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBinary fake({VersionFrame(PinnedVersion())}, c.pinging + " &\nexec cat >/dev/null",
                    kRealBinary);
    Client client(fake.path(), PinnedVersion(), bounds);
    const auto start = Clock::now();
    if (c.check) {
      EXPECT_THAT(client.Check(), FailsWith(c.says));
    } else {
      BuildResult lost = client.Build(build.options());
      EXPECT_TRUE(lost.service_failed);
      EXPECT_EQ(Texts(lost.errors), std::vector<std::string>{c.says});
    }
    EXPECT_LT(Clock::now() - start, kEnded);
    EXPECT_EQ(fake.running(), -1);

    EXPECT_THAT(client.Check(), IsOk());
    BuildResult next = client.Build(build.options());
    EXPECT_TRUE(next.errors.empty()) << Joined(Texts(next.errors));
    EXPECT_EQ(fake.starts(), 2);
  }
}

// Every build waiting on the service fails when one of them waited too long,
// each with that text.
TEST(ClientTest, FailsTheBuildsInFlightWhenOneGoesUnanswered) {
  FakeBinary fake({VersionFrame(PinnedVersion())}, "exec sleep 1000");
  Bounds bounds;
  bounds.answer = seconds(1);
  Client client(fake.path(), PinnedVersion(), bounds);
  std::vector<BuildResult> results(3);
  std::vector<std::thread> threads;
  for (BuildResult& result : results) {
    threads.emplace_back([&] { result = client.Build(IifeBuild(fake.dir(), {}, false)); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const BuildResult& result : results) {
    EXPECT_TRUE(result.service_failed);
    EXPECT_EQ(Texts(result.errors),
              std::vector<std::string>{
                  "esbuild gave no answer to a build within 1s (killed by signal 9)"});
  }
  EXPECT_EQ(fake.starts(), 1);
}

}  // namespace
}  // namespace esbuild
