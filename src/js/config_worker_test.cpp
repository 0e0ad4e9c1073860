// The worker runs the built program (see SetConfigWorkerProgram).

#include "js/config_worker.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "js/config.h"
#include "js/resident.h"
#include "js/worker_protocol.h"
#include "process.h"

extern char** environ;

namespace js {
namespace {

// Workers these tests kill leave the client writing to a closed pipe.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

std::string Default(const std::string& expression) {
  return "var global = {default: (" + expression + ")};";
}

class ConfigWorkerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SetConfigWorkerProgram(testsupport::ProgramPath()); }
};

void ExpectSame(const ConfigResult& worker, const ConfigResult& in_process) {
  EXPECT_EQ(worker.outcome, in_process.outcome);
  EXPECT_EQ(worker.text, in_process.text);
  EXPECT_EQ(worker.line, in_process.line);
  EXPECT_EQ(worker.column, in_process.column);
}

// Each bound alone is small, so that which one a runaway case meets does not
// depend on the machine's speed.
const ConfigLimits kShortTime{std::chrono::milliseconds(500), uint32_t{1} << 30};
const ConfigLimits kLittleMemory{std::chrono::seconds(60), uint32_t{64} << 20};

// What the engine reports itself comes back from the worker unchanged.
TEST_F(ConfigWorkerTest, GivesWhatTheEngineGivesInProcess) {
  const std::pair<std::string, ConfigLimits> cases[] = {
      {Default("{name: 'A', list: [1, 'two', {three: 3}], text: 'caf\\u00e9 \\ud800'}"), {}},
      {"var global = {};", {}},
      {"var x = {};\nx.call();", {}},
      {"var global = {\n  default: {a: 1,, b: 2}\n};", {}},
      {Default("{big: 1n}"), {}},
      {"var global = {default: {get name() {\n  throw new RangeError('no');\n}}};", {}},
      {std::string(100000, '[') + std::string(100000, ']'), {}},
      // Past a bound, where the engine stops the script and knows the place.
      {"var x = 1;\nwhile (true) {}", kShortTime},
      {"var global = {default: {get name() {\n  while (true) {}\n}}};", kShortTime},
      {"var a = [];\nwhile (true) a.push({i: a.length});", kLittleMemory},
  };
  for (const auto& [script, limits] : cases) {
    SCOPED_TRACE(script.substr(0, 80));
    ExpectSame(EvaluateConfigInWorker(script, "Src\xff", limits),
               EvaluateConfig(script, "Src\xff", limits));
  }
}

// Work the engine can't interrupt or bound (compiling, its own internal
// loops and allocations) ends at the bound all the same: the worker is
// ended, the failure names a bound, and the next evaluation gets a new
// worker.
TEST_F(ConfigWorkerTest, WhatTheEngineCannotStopEndsAtABound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends a process whose allocation fails in its own way";
#endif
  struct Case {
    const char* name;
    std::string script;
    ConfigOutcome outcome;
  };
  const Case cases[] = {
      {"huge_function_body", "new Function('let x = 0;' + 'x++;'.repeat(5e7) + 'return x;')();",
       ConfigOutcome::kScriptFailed},
      {"huge_array_literal", "eval('[' + '1,'.repeat(3e7) + ']');", ConfigOutcome::kScriptFailed},
      {"proxy_with_millions_of_keys",
       "var keys = []; for (let i = 0; i < 1e7; i++) keys.push('k' + i);\n"
       "Object.keys(new Proxy({}, {ownKeys() { return keys; }, getOwnPropertyDescriptor() {\n"
       "  return {value: 1, enumerable: true, configurable: true}; }}));",
       ConfigOutcome::kScriptFailed},
      {"huge_compile_while_the_result_is_read",
       "var global = {get default() { return eval('[' + '1,'.repeat(3e7) + ']'); }};",
       ConfigOutcome::kSerializeFailed},
  };
  // Both bounds small: either may be the one met, depending on the machine.
  const ConfigLimits kShort{std::chrono::milliseconds(500), uint32_t{64} << 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigResult result = EvaluateConfigInWorker(c.script, "Src", kShort);
    EXPECT_EQ(result.outcome, c.outcome) << result.text;
    EXPECT_THAT(result.text,
                testing::AnyOf(testing::StartsWith("Error: the configuration script ran longer "
                                                   "than 500ms and was stopped"),
                               testing::StartsWith("Error: the configuration script ran out of "
                                                   "memory (limit 64 MiB) and was stopped")));
    // A new worker, started and evaluating within a bound a loaded machine
    // can't pass.
    ConfigResult next = EvaluateConfigInWorker(Default("{n: 1}"), "Next", kLittleMemory);
    EXPECT_EQ(next.outcome, ConfigOutcome::kOk) << next.text;
    EXPECT_EQ(next.text, R"({"n":1,"id":"Next"})");
  }
}

// The worker this process started, found by its argument; -1 while there is
// none.
pid_t RunningWorker() {
  for (const testsupport::Child& child : testsupport::RunningChildren()) {
    if (child.command_line.find(kConfigWorkerArgument) != std::string::npos) return child.pid;
  }
  return -1;
}

// A worker ended from outside (a kill, the system's out-of-memory killer) is
// no bound of ours: the failure says how the worker ended, not that the
// script ran out of memory, and the next evaluation gets a new worker.
TEST_F(ConfigWorkerTest, AWorkerKilledFromOutsideIsNoBound) {
  // Holds 256 MiB, a mark to wait for, then runs until it is ended.
  const std::string script =
      "var held = new Uint8Array(256 * 1024 * 1024).fill(1);\nwhile (true) {}";
  const ConfigLimits long_enough{std::chrono::seconds(600), uint32_t{1} << 30};
  std::future<ConfigResult> evaluation = std::async(
      std::launch::async, [&] { return EvaluateConfigInWorker(script, "Src", long_enough); });
  pid_t worker = -1;
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < give_up;) {
    if (worker < 0) worker = RunningWorker();
    if (worker > 0) {
      if (std::optional<uint64_t> resident = ResidentBytes(worker);
          resident && *resident > (uint64_t{200} << 20)) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  const ConfigResult killed = evaluation.get();
  EXPECT_EQ(killed.outcome, ConfigOutcome::kScriptFailed);
  EXPECT_EQ(killed.text, "the configuration worker ended unexpectedly (killed by signal 9)");
  EXPECT_EQ(killed.line, 0u);

  ConfigResult next = EvaluateConfigInWorker(Default("{n: 1}"), "Next");
  EXPECT_EQ(next.outcome, ConfigOutcome::kOk) << next.text;
  EXPECT_EQ(next.text, R"({"n":1,"id":"Next"})");
}

// A script or source id past what the worker takes fails as that source's
// error, before anything is sent: the worker that runs stays, and serves the
// next evaluation.
TEST_F(ConfigWorkerTest, ARequestPastTheBoundsFailsAloneAndKeepsTheWorker) {
  ASSERT_EQ(EvaluateConfigInWorker(Default("{n: 0}"), "First").outcome, ConfigOutcome::kOk);
  const pid_t worker = RunningWorker();
  ASSERT_GT(worker, 0);
  // Never touched: the bound is checked on its length alone.
  const size_t script_bytes = worker::kMaxScriptBytes + 1;
  void* mapped =
      ::mmap(nullptr, script_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::string_view huge_script(static_cast<const char*>(mapped), script_bytes);
  const std::string long_id(worker::kMaxSourceIdBytes + 1, 'i');
  const struct {
    std::string_view script;
    std::string_view source_id;
    std::string text;
  } cases[] = {
      {huge_script, "Src",
       "Error: the configuration script is larger than 64 MiB (67108865 bytes)"},
      {"var global = {};", long_id, "Error: the source id is longer than 4096 bytes (4097 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigResult refused = EvaluateConfigInWorker(c.script, c.source_id);
    EXPECT_EQ(refused.outcome, ConfigOutcome::kScriptFailed);
    EXPECT_EQ(refused.text, c.text);
    EXPECT_EQ(refused.line, 0u);
    const ConfigResult next = EvaluateConfigInWorker(Default("{n: 1}"), "Next");
    EXPECT_EQ(next.outcome, ConfigOutcome::kOk) << next.text;
    EXPECT_EQ(next.text, R"({"n":1,"id":"Next"})");
    EXPECT_EQ(RunningWorker(), worker);
  }
  ::munmap(mapped, script_bytes);
}

std::string ValidRequest() {
  return worker::EncodeRequest(Default("{n: 1}"), "Src", ConfigLimits{});
}

// A header saying the script that follows is `script_bytes` long.
std::string HeaderClaiming(uint32_t script_bytes) {
  std::string header = worker::EncodeRequest("", "", ConfigLimits{});
  for (int i = 0; i < 4; ++i) header[9 + i] = static_cast<char>(script_bytes >> (8 * i));
  return header;
}

// The results in a worker's output, its other signs skipped.
std::vector<ConfigResult> Results(std::string_view out) {
  std::vector<ConfigResult> results;
  for (;;) {
    while (!out.empty() && out[0] == worker::kReadingResult) out.remove_prefix(1);
    size_t used = 0;
    bool broken = false;
    std::optional<ConfigResult> result = worker::DecodeResult(out, &used, &broken);
    if (!result) break;
    results.push_back(*result);
    out.remove_prefix(used);
  }
  return results;
}

// The program's requests, then the end of its input: answered in order,
// and the worker ends with status 0, saying nothing.
TEST(ConfigWorker, AnswersRequestsUntilItsInputEnds) {
  testsupport::ChildProcess child(testsupport::ProgramPath(), {std::string(kConfigWorkerArgument)});
  child.WriteInput(ValidRequest() + worker::EncodeRequest(Default("{n: 2}"), "Two", {}));
  child.CloseInput();
  const testsupport::RunResult run = child.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<ConfigResult> results = Results(run.out);
  ASSERT_EQ(results.size(), 2u) << run.out;
  EXPECT_EQ(results[0].text, R"({"n":1,"id":"Src"})");
  EXPECT_EQ(results[1].text, R"({"n":2,"id":"Two"})");
}

// What a worker holds once ready and past its first answer: its data size
// (VmData, what its data limit counts); 0 when it can't be read.
uint64_t AnsweredWorkerData() {
  testsupport::ChildProcess child(testsupport::ProgramPath(), {std::string(kConfigWorkerArgument)});
  child.WriteInput(ValidRequest());
  uint64_t data = 0;
  if (child.WaitForOut(R"({"n":1,"id":"Src"})")) {
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmData:", 0) == 0) data = std::stoull(line.substr(7)) << 10;
    }
  }
  child.CloseInput();
  child.Wait();
  return data;
}

// How a worker run on some input ended.
struct WorkerEnd {
  int status = -1;  // exit status; -1 when it ended by a signal or was killed at the deadline
  std::string out;
  std::string err;
};

// Runs the built program as the worker on `input`, under a data limit of
// `data_limit` bytes unless 0, its output and errors going to files; kills it
// if it has not ended by `deadline`.
WorkerEnd RunWorkerOn(int input, uint64_t data_limit, std::chrono::seconds deadline) {
  testsupport::TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  base::UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  std::string program = testsupport::ProgramPath();
  std::string argument(kConfigWorkerArgument);
  char* argv[] = {program.data(), argument.data(), nullptr};
  const rlimit limit{data_limit, data_limit};
  // fork, not posix_spawn: the limit must hold from the first instruction.
  // Only async-signal-safe calls before the exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (data_limit > 0) ::setrlimit(RLIMIT_DATA, &limit);
    ::dup2(input, 0);
    ::dup2(out.get(), 1);
    ::dup2(err.get(), 2);
    ::execve(program.c_str(), argv, environ);
    ::_exit(127);
  }
  WorkerEnd end;
  if (pid < 0) return end;
  int status = 0;
  for (const auto give_up = std::chrono::steady_clock::now() + deadline;
       ::waitpid(pid, &status, WNOHANG) == 0;) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  end.out = testsupport::ReadFile(out_path);
  end.err = testsupport::ReadFile(err_path);
  return end;
}

// Anything on the worker's input that is not the program's requests ends it
// at once, with status 2 and one line saying why, whatever a header claims
// and whether more is on its way or not; what came before is answered.
TEST(ConfigWorker, InputThatIsNoRequestsEndsTheWorker) {
  // A worker that waited for more, or looped, meets the deadline (a second
  // is plenty; the rest is for a loaded machine). One that took memory on
  // a header's word, even a claim within the bounds, meets the data limit
  // and ends by an abort. The sanitizer's allocator counts its reserve as
  // data: no limit there.
  constexpr std::chrono::seconds kDeadline{20};
  uint64_t data_limit = 0;
  if (!worker::kSanitized) {
    const uint64_t answered = AnsweredWorkerData();
    ASSERT_GT(answered, 0u);
    data_limit = answered + (uint64_t{32} << 20);
  }
  struct Case {
    const char* name;
    std::string input;  // through a pipe
    bool then_end;      // the pipe is closed after it, or held open
    const char* why;
    size_t answers;
  };
  const Case cases[] = {
      {"garbage", "GET / HTTP/1.1\r\n\r\n", false, "starts with byte 0x47, not 'Q'", 0},
      {"zeros", std::string(65536, '\0'), false, "starts with byte 0x00", 0},
      {"huge_claim_after_a_request", ValidRequest() + HeaderClaiming(0xF0000000u), false,
       "the configuration script is larger than 64 MiB (4026531840 bytes)", 1},
      {"zero_limits", std::string(1, worker::kRequest) + std::string(16, '\0'), false,
       "the time bound (0ms) is not between", 0},
      {"ends_inside_the_largest_claim", HeaderClaiming(worker::kMaxScriptBytes) + "var", true,
       "the input ended inside a request's script (3 of 67108864 bytes)", 0},
      {"ends_inside_a_header", ValidRequest().substr(0, 9), true,
       "the input ended inside a request's header (9 of 17 bytes)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    base::UniqueFd read_end(ends[0]), write_end(ends[1]);
    ASSERT_EQ(::write(write_end.get(), c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    if (c.then_end) write_end.reset();
    const WorkerEnd end = RunWorkerOn(read_end.get(), data_limit, kDeadline);
    EXPECT_EQ(end.status, 2) << end.err;
    EXPECT_THAT(end.err, testing::HasSubstr(c.why));
    EXPECT_EQ(testsupport::CountOccurrences(end.err, "\n"), 1) << end.err;
    const std::vector<ConfigResult> results = Results(end.out);
    ASSERT_EQ(results.size(), c.answers) << end.out;
    for (const ConfigResult& result : results) EXPECT_EQ(result.text, R"({"n":1,"id":"Src"})");
  }
  // An input other than a pipe is refused before anything is read from it,
  // even the program's own requests in a file.
  testsupport::TempDir dir;
  dir.Write("requests", ValidRequest());
  for (const std::string& path : {std::string("/dev/zero"), dir.path() + "/requests"}) {
    SCOPED_TRACE(path);
    base::UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input);
    const WorkerEnd end = RunWorkerOn(input.get(), data_limit, kDeadline);
    EXPECT_EQ(end.status, 2) << end.err;
    EXPECT_THAT(end.err, testing::HasSubstr("standard input is not a pipe"));
    EXPECT_EQ(testsupport::CountOccurrences(end.err, "\n"), 1) << end.err;
    EXPECT_EQ(end.out, "");
  }
}

TEST(ConfigWorker, AProgramThatIsNoWorkerIsReported) {
  SetConfigWorkerProgram("/nonexistent/quillmere-cli");
  ConfigResult missing = EvaluateConfigInWorker(Default("{}"), "Src");
  EXPECT_EQ(missing.outcome, ConfigOutcome::kScriptFailed);
  EXPECT_EQ(missing.text,
            "the configuration worker could not be started: No such file or directory");
  SetConfigWorkerProgram("/bin/true");
  ConfigResult no_worker = EvaluateConfigInWorker(Default("{}"), "Src");
  EXPECT_EQ(no_worker.outcome, ConfigOutcome::kScriptFailed);
  EXPECT_EQ(no_worker.text, "the configuration worker ended unexpectedly (exit status 0)");
  SetConfigWorkerProgram(testsupport::ProgramPath());
}

}  // namespace
}  // namespace js
