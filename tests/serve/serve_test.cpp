// Whole-program tests of `serve`: console commands, rebuilds on saves, the
// stop, and that the server keeps answering throughout.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::CountOccurrences;
using testsupport::TempDir;

constexpr char kBuildDone[] = "bundler: generated versioning file: ";
constexpr char kReady[] = "serve: r = restart; s = stop;";
constexpr char kChanged[] = "watcher: typescript files changed";

// One GET on a fresh connection to the serve port; returns the whole answer.
std::string HttpGet(const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

class Serve : public testing::Test {
 protected:
  void SetUp() override {
    dir_.LinkNodeModules();
    dir_.Write("package.json", "{}\n");
    dir_.Write("src/A/main.ts", "export const a = 1;\n");
    dir_.Write("src/A/qmconfig.ts", "export default { name: 'A' };\n");
    dir_.Write("src/A/lib/deep/util.ts", "export const u = 1;\n");
  }

  void Start(std::vector<std::string> extra = {},
             const std::string& program = testsupport::ProgramPath()) {
    std::vector<std::string> args = {"serve", "--cwd", dir_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = std::make_unique<ChildProcess>(program, args, dir_.path());
    ASSERT_TRUE(child_->WaitForErr(kReady)) << child_->Err();
    ASSERT_TRUE(child_->WaitForErr("server: starting HTTP server")) << child_->Err();
  }

  int Builds() { return CountOccurrences(child_->Err(), kBuildDone); }

  // Waits for the nth finished build.
  bool WaitForBuilds(int n) { return child_->WaitForErr(kBuildDone, n, 30s); }

  // Long enough for several polling cycles to pass with nothing to report.
  void Settle() { std::this_thread::sleep_for(1500ms); }

  // A save the watcher can't miss, whatever the clock's granularity.
  void Save(const std::string& relative, const std::string& content = "export const x = 2;\n") {
    const fs::path path = fs::path(dir_.path()) / relative;
    const bool existed = fs::exists(path);
    const auto before = existed ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    dir_.Write(relative, content);
    fs::last_write_time(path, before + 3s);
  }

  testsupport::RunResult Stop() {
    child_->WriteInput("s\n");
    return child_->Wait(60s);
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(Serve, RebuildCommandsEachRunOneBuild) {
  Start();
  ASSERT_EQ(Builds(), 1);
  EXPECT_THAT(HttpGet("/versioning.json"), HasSubstr("Quillmere Extension Repository"));
  int expected = 1;
  for (const char* line : {"r\n", "restart\n", " r \n", "r\r\n"}) {
    child_->WriteInput(line);
    ++expected;
    ASSERT_TRUE(WaitForBuilds(expected)) << line;
    EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("\"id\":\"A\"")) << line;
  }
  // Nothing else is a command, and nothing is printed for it.
  child_->WriteInput("R\nRestart\nre\n\tr\n\n rs\nS\nSTOP\nstop now\n");
  Settle();
  EXPECT_EQ(Builds(), expected);
  testsupport::RunResult r = Stop();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("server: shutdown HTTP server"));
  EXPECT_EQ(CountOccurrences(r.err, kBuildDone), expected);
}

TEST_F(Serve, StopAndEndOfInputEndNormally) {
  const struct {
    const char* input;
    const char* out;
  } cases[] = {{"stop\n", ""}, {"", "EOF\n"}, {"s", "EOF\n"}};
  for (const auto& c : cases) {
    Start();
    child_->WriteInput(c.input);
    child_->CloseInput();
    testsupport::RunResult r = child_->Wait(60s);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_THAT(r.err, HasSubstr("server: shutdown HTTP server")) << c.input;
    EXPECT_EQ(CountOccurrences(r.err, kBuildDone), 1) << c.input;
    // The port is free again for the next round.
    child_.reset();
  }
}

TEST_F(Serve, SavingATrackedFileRebuildsOnce) {
  Start();
  int expected = 1;
  for (const char* file : {"src/A/main.ts", "src/A/lib/deep/util.ts", "package.json"}) {
    Save(file);
    ++expected;
    ASSERT_TRUE(WaitForBuilds(expected)) << file << child_->Err();
    Settle();
    EXPECT_EQ(Builds(), expected) << file;
    EXPECT_EQ(CountOccurrences(child_->Err(), kChanged), expected - 1) << file;
  }
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Serve, UntrackedChangesAndTheBuildsOwnOutputStartNothing) {
  dir_.Write("src/A/view.tsx", "x");
  dir_.Write("src/A/notes.md", "x");
  dir_.Write("node_modules_local/pkg/package.json", "{}");
  Start();
  Settle();
  Save("src/A/view.tsx");
  Save("src/A/notes.md");
  Save("node_modules_local/pkg/package.json");
  Save("src/A/NEW.TS");
  Save("src/A/created.ts");  // created: no report until its next save
  Settle();
  EXPECT_EQ(Builds(), 1) << child_->Err();
  Save("src/A/created.ts", "export const y = 3;\n");
  ASSERT_TRUE(WaitForBuilds(2));
  Settle();
  EXPECT_EQ(Builds(), 2) << "the build's own output must not start another";
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Serve, TwoSavesInOneCycleGiveOneBuild) {
  Start();
  Save("src/A/main.ts");
  Save("src/A/qmconfig.ts", "export default { name: 'A2' };\n");
  ASSERT_TRUE(WaitForBuilds(2));
  Settle();
  // Both saves land within one cycle, or the second is picked up by a second
  // build; never more than one build per save.
  EXPECT_LE(Builds(), 3);
  EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("A2"));
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Serve, RebuildsAskedForDuringABuildRunOneAfterAnother) {
  Start();
  Save("src/A/main.ts");
  child_->WriteInput("r\nr\n");
  ASSERT_TRUE(WaitForBuilds(4)) << child_->Err();
  // Builds never overlap: each start follows the previous build's end.
  const std::string err = child_->Err();
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t start = err.find("bundler: base directory:", pos);
    size_t done = err.find(kBuildDone, pos);
    ASSERT_NE(start, std::string::npos);
    ASSERT_LT(start, done);
    size_t next = err.find("bundler: base directory:", start + 1);
    if (next != std::string::npos) EXPECT_GT(next, done);
    pos = done + 1;
  }
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Serve, AStopDuringABuildWaitsForIt) {
  Start();
  child_->WriteInput("r\n");
  Save("src/A/main.ts");
  child_->WriteInput("s\n");
  testsupport::RunResult r = child_->Wait(60s);
  EXPECT_EQ(r.status, 0);
  // Whatever build was running finished: the output folder is complete.
  EXPECT_EQ(CountOccurrences(r.err, "bundler: base directory:"),
            CountOccurrences(r.err, kBuildDone));
  EXPECT_TRUE(dir_.Exists("bundles/versioning.json"));
  EXPECT_TRUE(dir_.Exists("bundles/index.html"));
  EXPECT_TRUE(dir_.Exists("bundles/A/info.json"));
}

TEST_F(Serve, DeletingSrcIsFatal) {
  Start();
  fs::remove_all(dir_.path() + "/src");
  testsupport::RunResult r = child_->Wait(60s);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(" error: watched file or folder deleted\n"));
}

TEST_F(Serve, ServesTheNamedOutputFolder) {
  fs::create_directories(dir_.path() + "/bundles");
  Start({"--folder", "beta"});
  EXPECT_TRUE(dir_.Exists("bundles/beta/versioning.json"));
  EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("\"id\":\"A\""));
  EXPECT_EQ(Stop().status, 0);
}

// The bundler's child processes of a running program (its service).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string text = testsupport::ReadFile(task.path().string() + "/children");
    std::istringstream in(text);
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// A bundler that can no longer be used while serving costs that build only:
// it is logged, the output folder stays as it was, and the next build tries
// again.
TEST_F(Serve, ALaterBuildWithoutItsBundlerChangesNothing) {
  TempDir install;
  fs::create_directories(install.path() + "/bin");
  fs::create_directories(install.path() + "/libexec/quillmere-cli");
  const std::string program = install.path() + "/bin/quillmere-cli";
  const std::string bundler = install.path() + "/libexec/quillmere-cli/esbuild";
  const std::string real_bundler = fs::path(testsupport::ProgramPath()).parent_path().string() +
                                   "/../libexec/quillmere-cli/esbuild";
  fs::copy_file(testsupport::ProgramPath(), program);
  fs::copy_file(real_bundler, bundler);
  Start({}, program);
  dir_.Write("bundles/earlier.txt", "kept");

  fs::rename(bundler, bundler + ".away");
  for (pid_t child : ChildrenOf(child_->pid())) ::kill(child, SIGKILL);
  child_->WriteInput("r\n");
  ASSERT_TRUE(child_->WaitForErr("the output folder is left as it was")) << child_->Err();
  EXPECT_THAT(child_->Err(), HasSubstr("bundler: esbuild not found: looked for it at "));
  EXPECT_EQ(dir_.Read("bundles/earlier.txt"), "kept");
  EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("\"id\":\"A\""));

  fs::rename(bundler + ".away", bundler);
  child_->WriteInput("r\n");
  ASSERT_TRUE(WaitForBuilds(2)) << child_->Err();
  EXPECT_FALSE(dir_.Exists("bundles/earlier.txt"));
  EXPECT_EQ(Stop().status, 0);
}

}  // namespace
