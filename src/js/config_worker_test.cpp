// The worker runs the built program (see SetConfigWorkerProgram).

#include "js/config_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "js/config.h"
#include "js/resident.h"
#include "process.h"

namespace js {
namespace {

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
