#include "esbuild/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "esbuild/packet.h"
#include "process.h"

namespace esbuild {
namespace {

using testsupport::TempDir;

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

BuildOptions IifeBuild(const TempDir& dir, std::vector<EntryPoint> entries, bool write) {
  BuildOptions options;
  options.entries = std::move(entries);
  options.flags = {"--log-level=silent", "--format=iife", "--global-name=source",
                   "--bundle",           "--metafile",    "--outdir=" + dir.path() + "/out"};
  options.write = write;
  options.absWorkingDir = dir.path();
  return options;
}

TEST(ClientTest, BuildsInMemoryAndReusesOneService) {
  TempDir dir;
  dir.Write("src/A/main.ts",
            "import { twice } from './lib';\nexport const answer: number = twice(21);\n");
  dir.Write("src/A/lib.ts", "export function twice(n: number) { return n * 2; }\n");
  dir.Write("src/B/main.ts", "export const name = 'b';\n");
  Client client(QM_ESBUILD_BINARY);
  EXPECT_EQ(client.serviceStarts(), 0);

  BuildOptions options = IifeBuild(
      dir, {{dir.path() + "/src/A/main.ts", "A/index"}, {dir.path() + "/src/B/main.ts", "B/index"}},
      /*write=*/false);
  for (int build = 0; build < 3; ++build) {
    BuildResult result = client.Build(options);
    ASSERT_TRUE(result.errors.empty()) << Joined(Texts(result.errors));
    EXPECT_FALSE(result.serviceFailed);
    ASSERT_EQ(result.outputFiles.size(), 2u);
    EXPECT_EQ(result.outputFiles[0].path, dir.path() + "/out/A/index.js");
    EXPECT_EQ(result.outputFiles[1].path, dir.path() + "/out/B/index.js");
    EXPECT_TRUE(result.outputFiles[0].contents.rfind("var source = (() => {", 0) == 0)
        << result.outputFiles[0].contents;
    EXPECT_TRUE(Contains(result.outputFiles[0].contents, "return n * 2"));
    EXPECT_TRUE(Contains(result.metafile, "\"inputs\""));
    EXPECT_FALSE(dir.Exists("out")) << "an in-memory build wrote to disk";
  }
  EXPECT_EQ(client.serviceStarts(), 1);
}

TEST(ClientTest, WritesToDiskOnlyWhenTheBuildSucceeds) {
  TempDir dir;
  dir.Write("src/A/main.ts", "export const a = 1;\n");
  dir.Write("src/B/main.ts", "export const b = ;\n");
  Client client(QM_ESBUILD_BINARY);

  BuildResult good =
      client.Build(IifeBuild(dir, {{dir.path() + "/src/A/main.ts", "A/index"}}, true));
  ASSERT_TRUE(good.errors.empty()) << Joined(Texts(good.errors));
  EXPECT_TRUE(good.outputFiles.empty());
  EXPECT_TRUE(dir.Exists("out/A/index.js"));

  BuildResult bad = client.Build(IifeBuild(
      dir,
      {{dir.path() + "/src/A/main.ts", "A2/index"}, {dir.path() + "/src/B/main.ts", "B/index"}},
      true));
  EXPECT_FALSE(bad.serviceFailed);
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].text, "Unexpected \";\"");
  ASSERT_TRUE(bad.errors[0].location.has_value());
  EXPECT_EQ(bad.errors[0].location->file, "src/B/main.ts");
  EXPECT_EQ(bad.errors[0].location->line, 1u);
  EXPECT_EQ(bad.errors[0].location->column, 17u);
  EXPECT_FALSE(dir.Exists("out/A2"));
  EXPECT_FALSE(dir.Exists("out/B"));
  EXPECT_EQ(client.serviceStarts(), 1);
}

TEST(ClientTest, ReportsTheBundlersErrorTextsUnchanged) {
  TempDir dir;
  dir.Write("main.ts", "import './100%s.js';\nimport 'no-such-package';\n");
  Client client(QM_ESBUILD_BINARY);
  BuildResult result = client.Build(IifeBuild(dir, {{dir.path() + "/main.ts", "x"}}, false));
  EXPECT_FALSE(result.serviceFailed);
  EXPECT_EQ(Texts(result.errors), (std::vector<std::string>{"Could not resolve \"./100%s.js\"",
                                                     "Could not resolve \"no-such-package\""}));

  BuildOptions relative = IifeBuild(dir, {{"main.ts", "x"}}, false);
  relative.absWorkingDir = "some/where";
  result = client.Build(relative);
  EXPECT_FALSE(result.serviceFailed);
  EXPECT_EQ(Texts(result.errors), std::vector<std::string>{
                               "The working directory \"some/where\" is not an absolute path"});
  EXPECT_EQ(client.serviceStarts(), 1);
}

// A build's two passes may be in flight at once; each gets its own answer.
TEST(ClientTest, RunsBuildsFromSeveralThreadsSideBySideOnOneService) {
  TempDir dir;
  dir.Write("a.ts", "export const a: string = 'first';\n");
  dir.Write("b.ts", "export const b = ;\n");
  Client client(QM_ESBUILD_BINARY);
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
    ASSERT_EQ(good[i].outputFiles.size(), 1u);
    EXPECT_TRUE(Contains(good[i].outputFiles[0].contents, "\"first\""));
    EXPECT_EQ(Texts(bad[i].errors), std::vector<std::string>{"Unexpected \";\""});
    EXPECT_TRUE(bad[i].outputFiles.empty());
  }
  EXPECT_EQ(client.serviceStarts(), 1);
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
      EXPECT_TRUE(result.serviceFailed);
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_TRUE(Contains(result.errors[0].text, c.says)) << result.errors[0].text;
    }
    EXPECT_EQ(client.serviceStarts(), 0);
  }
}

TEST(ClientTest, RefusesABinaryOfAnotherVersion) {
  TempDir dir;
  // The real binary refuses a host of another version and says so on stderr.
  Client client(QM_ESBUILD_BINARY, "0.0.1");
  BuildResult result = client.Build(IifeBuild(dir, {}, false));
  EXPECT_TRUE(result.serviceFailed);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(Contains(result.errors[0].text, "stopped before it announced its version (exit status 1)"))
      << result.errors[0].text;
  EXPECT_TRUE(Contains(result.errors[0].text, "does not match binary version")) << result.errors[0].text;
}

// A stand-in for the binary: a shell script that first writes `frames` (made
// here with the encoder under test) to its output, then runs `body`.
class FakeBinary {
 public:
  FakeBinary(const std::vector<std::string>& frames, const std::string& body) {
    std::string bytes;
    for (const std::string& frame : frames) bytes += frame;
    dir_.Write("frames.bin", bytes);
    dir_.Write("esbuild", "#!/bin/sh\ncd '" + dir_.path() + "'\ncat frames.bin\n" + body + "\n");
    ::chmod(path().c_str(), 0755);
  }
  std::string path() const { return dir_.path() + "/esbuild"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

std::string VersionFrame(const std::string& version) {
  std::string frame(4, '\0');
  frame[0] = static_cast<char>(version.size());
  return frame + version;
}

TEST(ClientTest, ChecksTheAnnouncedVersion) {
  FakeBinary fake({VersionFrame("9.9.9")}, "exec cat >/dev/null");
  Client client(fake.path());
  BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
  EXPECT_TRUE(result.serviceFailed);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(Contains(result.errors[0].text, "is version \"9.9.9\", but this program needs version \"" +
                                             PinnedVersion() + "\""))
      << result.errors[0].text;
}

TEST(ClientTest, ReportsAServiceThatDiesMidBuildAndStartsAFreshOne) {
  FakeBinary fake({VersionFrame(PinnedVersion())},
                  "head -c 1 >/dev/null\necho 'panic: out of luck' >&2\nexit 3");
  Client client(fake.path());
  for (int build = 1; build <= 2; ++build) {
    BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
    EXPECT_TRUE(result.serviceFailed);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].text,
              "esbuild stopped before it answered (exit status 3): panic: out of luck");
    EXPECT_EQ(client.serviceStarts(), build);
  }
}

TEST(ClientTest, ReplacesAServiceKilledBetweenBuilds) {
  TempDir dir;
  dir.Write("main.ts", "export const a = 1;\n");
  Client client(QM_ESBUILD_BINARY);
  BuildOptions options = IifeBuild(dir, {{dir.path() + "/main.ts", "a"}}, false);
  ASSERT_TRUE(client.Build(options).errors.empty());
  pid_t pid = client.servicePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Once the client has seen it end, the next build runs on a fresh service.
  for (int i = 0; i < 6000 && client.servicePid() == pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  BuildResult result = client.Build(options);
  EXPECT_TRUE(result.errors.empty()) << Joined(Texts(result.errors));
  EXPECT_EQ(client.serviceStarts(), 2);
  EXPECT_NE(client.servicePid(), pid);
}

TEST(ClientTest, ReportsAMalformedPacketAndEndsTheService) {
  std::string bad_frame = std::string("\x05\0\0\0", 4) + std::string("\0\0\0\0\x09", 5);
  FakeBinary fake({VersionFrame(PinnedVersion()), bad_frame}, "exec sleep 600");
  Client client(fake.path());
  BuildResult result = client.Build(IifeBuild(fake.dir(), {}, false));
  EXPECT_TRUE(result.serviceFailed);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].text,
            "esbuild sent a malformed packet: unknown value tag 9 (killed by signal 9)");
  EXPECT_EQ(client.servicePid(), -1);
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
    EXPECT_TRUE(result.serviceFailed);
  }
  const std::string input = fake.dir().Read("input.bin");
  EXPECT_TRUE(Contains(input, EncodePacket({7, false, Value::Map({})})));
  EXPECT_TRUE(Contains(input, "Invalid command: on-start"));
  EXPECT_TRUE(Contains(input, "absWorkingDir")) << "the build request went out too";
}

}  // namespace
}  // namespace esbuild
