// Whole-program tests of `serve`: console commands, rebuilds on saves, the
// stop, and that the server keeps answering throughout.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "http_client.h"
#include "process.h"
#include "serve_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using serve_lines::kBuildDone;
using serve_lines::kChanged;
using serve_lines::kReady;
using testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::CountOccurrences;
using testsupport::TempDir;

constexpr uint16_t kServePort = 8080;

int ConnectToServe(int receive_buffer = 0) {
  return testsupport::ConnectToPort(kServePort, receive_buffer);
}

std::string HttpGet(const std::string& path) { return testsupport::HttpGet(kServePort, path); }

// One GET whose answer is counted, not kept: the bytes until the server
// closes the connection.
uint64_t HttpGetSize(const std::string& path) {
  int fd = ConnectToServe();
  if (fd < 0) return 0;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  static thread_local char buffer[65536];
  uint64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

// The process's peak resident size in KiB since it started, or since the
// last ResetPeakMemory.
long PeakMemoryKiB(pid_t pid) {
  std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

void ResetPeakMemory(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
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

  // A save the watcher can't miss, whatever the clock's granularity, and
  // can't take for two: the file is written whole beside the project and
  // renamed into place, as editors save. Written in place, a write and the
  // time set after it are two changes, which a loaded machine can space
  // further apart than the watcher waits for a save to settle. The whole
  // file waits in a folder of its own, on the project's file system, so a
  // save that fails half-way leaves nothing behind.
  void Save(const std::string& relative, const std::string& content = "export const x = 2;\n") {
    const fs::path path = fs::path(dir_.path()) / relative;
    const bool existed = fs::exists(path);
    const auto before = existed ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    const fs::path whole = fs::path(saves_.path()) / "save";
    {
      std::ofstream out(whole, std::ios::binary);
      out << content;
      ASSERT_TRUE(out.flush()) << whole;
    }
    fs::last_write_time(whole, before + 3s);
    fs::create_directories(path.parent_path());
    fs::rename(whole, path);
  }

  testsupport::RunResult Stop() {
    child_->WriteInput("s\n");
    return child_->Wait(60s);
  }

  TempDir dir_;
  TempDir saves_;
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
  // Nothing else is a command, and nothing is printed for it. Lines are
  // handled in order: once the rebuild asked for last has run, every line
  // before it has been read, and the count at the end holds any build one of
  // them started.
  child_->WriteInput("R\nRestart\nre\n\tr\n\n rs\nS\nSTOP\nstop now\nr\n");
  ASSERT_TRUE(WaitForBuilds(++expected));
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

// That a save starts exactly one build, and that changes the watcher does
// not track start none, is shown by the loop's own test (serve_loop_test),
// which can tell when a polling cycle has looked at a change.
TEST_F(Serve, SavingATrackedFileRebuildsOnce) {
  Start();
  int expected = 1;
  for (const char* file : {"src/A/main.ts", "src/A/lib/deep/util.ts", "package.json"}) {
    Save(file);
    ++expected;
    ASSERT_TRUE(WaitForBuilds(expected)) << file << child_->Err();
    EXPECT_EQ(CountOccurrences(child_->Err(), kChanged), expected - 1) << file;
  }
  // A save that started a second build shows by the end, unless that build
  // came too late for the stop.
  testsupport::RunResult r = Stop();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(CountOccurrences(r.err, kBuildDone), expected);
  EXPECT_EQ(CountOccurrences(r.err, kChanged), expected - 1);
}

// Every entry below the project folder but outside bundles/, with its
// modification time. node_modules is a link and is not followed.
std::map<std::string, fs::file_time_type> OutsideTheOutput(const std::string& root) {
  std::map<std::string, fs::file_time_type> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (relative == "bundles") {
      it.disable_recursion_pending();
      continue;
    }
    entries[relative] = it->is_symlink() ? fs::file_time_type() : it->last_write_time();
  }
  return entries;
}

// The loop's test shows that changes in the output folder start no build;
// so a build that writes nowhere else, a rebuild included, starts no other.
TEST_F(Serve, BuildsWriteNothingOutsideTheOutputFolder) {
  dir_.Write("node_modules_local/pkg/package.json", "{}");
  std::map<std::string, fs::file_time_type> expected = OutsideTheOutput(dir_.path());
  Start();
  // The repository a build replaced is removed beside the output folder
  // while serve goes on.
  const std::string retired = dir_.path() + "/.bundles.build.retired";
  for (int i = 0; i < 3000 && fs::exists(retired); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(OutsideTheOutput(dir_.path()), expected) << "the first build";
  Save("src/A/main.ts");
  // The save renames a file into src/A: that folder's time is the save's.
  for (const char* saved : {"src/A", "src/A/main.ts"}) {
    expected[saved] = fs::last_write_time(dir_.path() + "/" + saved);
  }
  ASSERT_TRUE(WaitForBuilds(2)) << child_->Err();
  // A build goes on after its last line: the previous repository is removed
  // from beside the output folder then. A stop waits for the build's end.
  EXPECT_EQ(Stop().status, 0);
  EXPECT_EQ(OutsideTheOutput(dir_.path()), expected) << "a rebuild";
}

TEST_F(Serve, TwoSavesInOneCycleGiveOneBuild) {
  Start();
  Save("src/A/main.ts");
  Save("src/A/qmconfig.ts", "export default { name: 'A2' };\n");
  ASSERT_TRUE(WaitForBuilds(2));
  // Both saves land within one cycle, or the second is picked up by a second
  // build, which must then follow the first: that one read the older file.
  if (HttpGet("/A/info.json").find("A2") == std::string::npos) {
    ASSERT_TRUE(WaitForBuilds(3)) << child_->Err();
  }
  EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("A2"));
  // Never more than one build per save.
  testsupport::RunResult r = Stop();
  EXPECT_EQ(r.status, 0);
  EXPECT_LE(CountOccurrences(r.err, kBuildDone), 3);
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
    if (next != std::string::npos) {
      EXPECT_GT(next, done);
    }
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

TEST_F(Serve, ATakenPortEndsItBeforeTheFirstBuild) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const int yes = 1;  // past connections' TIME_WAIT must not stand in the way
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  dir_.Write("bundles/earlier.txt", "from an earlier build");

  testsupport::RunOptions options;
  options.cwd = dir_.path();
  options.timeout = 60s;
  testsupport::RunResult r =
      testsupport::Run(testsupport::ProgramPath(), {"serve", "--cwd", dir_.path()}, options);
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              HasSubstr(" ListenAndServe(): listen tcp :8080: bind: Address already in use\n"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr(kReady)));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("bundler:")));
  EXPECT_TRUE(dir_.Exists("bundles/earlier.txt"));
}

TEST_F(Serve, IdleConnectionsBeyondItsDescriptorsLeaveItAnswering) {
  {
    // Started with a limit of 256 descriptors, which this process gets back
    // at once: it needs more for the connections below.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    Start();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ConnectToServe();
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    EXPECT_THAT(HttpGet("/versioning.json"), HasSubstr("Quillmere Extension Repository")) << round;
  }
  // Builds and the watcher still find the descriptors they need.
  child_->WriteInput("r\n");
  ASSERT_TRUE(WaitForBuilds(2)) << child_->Err();
  Save("src/A/main.ts");
  ASSERT_TRUE(WaitForBuilds(3)) << child_->Err();
  EXPECT_THAT(HttpGet("/A/info.json"), HasSubstr("\"id\":\"A\"")) << child_->Err();
  for (int fd : idle) ::close(fd);
  testsupport::RunResult r = Stop();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, testing::Not(HasSubstr("Too many open files")));
}

TEST_F(Serve, LargeAnswersKeepItsMemoryNearItsIdleSize) {
  Start();
  dir_.Write("bundles/one.bin", std::string(1024 * 1024, 'm'));
  dir_.Write("bundles/hundred.bin", "");
  fs::resize_file(dir_.path() + "/bundles/hundred.bin", 100 * 1024 * 1024);  // sparse: no disk
  const struct {
    const char* path;
    uint64_t size;
    int clients;
  } cases[] = {{"/one.bin", 1024 * 1024, 8}, {"/hundred.bin", 100 * 1024 * 1024, 2}};
  for (const auto& c : cases) {
    ResetPeakMemory(child_->pid());
    const long idle = PeakMemoryKiB(child_->pid());
    ASSERT_GT(idle, 0);
    std::vector<std::thread> clients;
    std::vector<uint64_t> received(static_cast<size_t>(c.clients));
    for (int i = 0; i < c.clients; ++i) {
      clients.emplace_back([&, i] { received[static_cast<size_t>(i)] = HttpGetSize(c.path); });
    }
    for (std::thread& client : clients) client.join();
    const long peak = PeakMemoryKiB(child_->pid());
    for (uint64_t bytes : received) EXPECT_GT(bytes, c.size) << c.path;  // the head, then the file
    EXPECT_LT(peak - idle, 4 * 1024)
        << c.path << ": " << idle << " KiB idle, " << peak << " KiB at the peak";
  }
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Serve, AClientThatStopsReadingHoldsTheStopNoLongerThanTheWriteBound) {
  Start();
  dir_.Write("bundles/big.bin", "");
  fs::resize_file(dir_.path() + "/bundles/big.bin", 200 * 1024 * 1024);
  int fd = ConnectToServe(4096);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  ASSERT_GT(::read(fd, buffer, sizeof buffer), 0);
  // Then it reads nothing more, and stays connected. The stop waits for the
  // answer only as long as it moves, then the write bound (30 s) ends it.
  child_->WriteInput("s\n");
  testsupport::RunResult r = child_->Wait(120s);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("server: shutdown HTTP server"));
  ::close(fd);
}

}  // namespace
