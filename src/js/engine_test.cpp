#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "js/config.h"

namespace js {
namespace {

std::string Default(const std::string& expression) {
  return "var global = {default: (" + expression + ")};";
}

TEST(Realm, HoldsOnlyTheLanguageBuiltIns) {
  ConfigResult result =
      EvaluateConfig(Default("Object.getOwnPropertyNames(globalThis).sort()"), "Src");
  ASSERT_EQ(result.outcome, ConfigOutcome::kOk) << result.text;
  EXPECT_EQ(result.text,
            R"(["AggregateError","Array","ArrayBuffer","Atomics","BigInt","BigInt64Array",)"
            R"("BigUint64Array","Boolean","DataView","Date","Error","EvalError",)"
            R"("FinalizationRegistry","Float32Array","Float64Array","Function","Infinity",)"
            R"("Int16Array","Int32Array","Int8Array","Intl","JSON","Map","Math","NaN","Number",)"
            R"("Object","Promise","Proxy","RangeError","ReferenceError","Reflect","RegExp","Set",)"
            R"("SharedArrayBuffer","String","Symbol","SyntaxError","TypeError","URIError",)"
            R"("Uint16Array","Uint32Array","Uint8Array","Uint8ClampedArray","WeakMap","WeakRef",)"
            R"("WeakSet","decodeURI","decodeURIComponent","encodeURI","encodeURIComponent",)"
            R"("escape","eval","global","globalThis","isFinite","isNaN","parseFloat","parseInt",)"
            R"("undefined","unescape"])");

  result = EvaluateConfig(
      Default("['console', 'setTimeout', 'InternalError', 'WebAssembly', 'print', 'require', "
              "'uneval', 'window'].map((name) => typeof globalThis[name] + ' ' + typeof "
              "eval('typeof ' + name))"),
      "Src");
  ASSERT_EQ(result.outcome, ConfigOutcome::kOk) << result.text;
  std::string absent = R"("undefined string")";
  EXPECT_EQ(result.text, "[" + absent + "," + absent + "," + absent + "," + absent + "," + absent +
                             "," + absent + "," + absent + "," + absent + "]");
}

TEST(Realm, EvaluationsDoNotSeeEachOther) {
  ConfigResult first = EvaluateConfig(
      "var shared = 'first'; globalThis.leak = 1; Object.prototype.polluted = 1;"
      "Array.prototype.map = null; JSON.stringify = null;" +
          Default("{shared}"),
      "A");
  ASSERT_EQ(first.outcome, ConfigOutcome::kOk) << first.text;
  EXPECT_EQ(first.text, R"({"shared":"first","id":"A"})");

  ConfigResult second = EvaluateConfig(
      Default("{shared: typeof shared, leak: typeof leak, polluted: typeof ({}).polluted, "
              "map: typeof [].map, stringify: typeof JSON.stringify}"),
      "B");
  ASSERT_EQ(second.outcome, ConfigOutcome::kOk) << second.text;
  EXPECT_EQ(second.text, R"({"shared":"undefined","leak":"undefined","polluted":"undefined",)"
                         R"("map":"function","stringify":"function","id":"B"})");
}

TEST(Engine, ServesCallersOnManyThreads) {
  // Builds run on different threads; the engine stays on its own.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 25; ++i) {
        std::string id = "S" + std::to_string(t) + "_" + std::to_string(i);
        ConfigResult result = EvaluateConfig(Default("{n: " + std::to_string(i) + "}"), id);
        if (result.outcome != ConfigOutcome::kOk ||
            result.text != R"({"n":)" + std::to_string(i) + R"(,"id":")" + id + R"("})") {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// --- Bounds on time and memory ---------------------------------------------

// Lowered from the program's, so each runaway case ends in a fraction of a
// second. The memory cases get ample time: they must end on memory.
const ConfigLimits kShortTime{std::chrono::milliseconds(300), uint32_t{1} << 30};
const ConfigLimits kLittleMemory{std::chrono::seconds(60), uint32_t{64} << 20};

const std::string kTooLong =
    "Error: the configuration script ran longer than 300ms and was stopped";
const std::string kTooBig =
    "Error: the configuration script ran out of memory (limit 64 MiB) and was stopped";

struct BoundCase {
  const char* name;
  std::string script;
  ConfigLimits limits;
  ConfigOutcome outcome;
  std::string description;  // the text without its place; for Ok, the text
  uint32_t line = 0;        // where the script was stopped; 0: not checked
};

std::vector<BoundCase> BoundCases() {
  using O = ConfigOutcome;
  return {
      // Code that never returns, wherever it runs.
      {"top_level_loop", "var x = 1;\nwhile (true) {}", kShortTime, O::kScriptFailed, kTooLong, 2},
      {"loop_in_promise_job",
       "Promise.resolve().then(() => {\n  while (true) {}\n});" + Default("{}"), kShortTime,
       O::kScriptFailed, kTooLong, 2},
      {"endless_chain_of_jobs", "(function f() { Promise.resolve().then(f); })();" + Default("{}"),
       kShortTime, O::kScriptFailed, kTooLong, 1},
      {"catch_and_retry", "var n = 0;\nwhile (true) { try { null.x; } catch (e) { n++; } }",
       kShortTime, O::kScriptFailed, kTooLong, 2},
      {"finally_that_continues", "for (;;) {\n  try { while (true) {} } finally { continue; }\n}",
       kShortTime, O::kScriptFailed, kTooLong, 2},
      {"catastrophic_regexp", "/(a+)+b/.test('a'.repeat(40));", kShortTime, O::kScriptFailed,
       kTooLong, 1},
      // The limit is on the whole evaluation, not on each part of it (where
      // it is reached depends on how the machine schedules the two).
      {"script_and_job_together",
       "var t = Date.now(); while (Date.now() - t < 200) {}\n"
       "Promise.resolve().then(() => { var u = Date.now(); while (Date.now() - u < 200) {} });",
       kShortTime, O::kScriptFailed, kTooLong},
      // The thrown value's string conversion never ends: the description
      // says so, at the place of the throw.
      {"thrown_object_whose_conversion_never_ends",
       "var bad = {toString() { while (true) {} }};\nthrow bad;", kShortTime, O::kScriptFailed,
       "uncaught exception: an object whose string conversion ran longer than 300ms", 2},
      // Code the pass runs while reading the result.
      {"getter_of_default", "var global = {get default() {\n  while (true) {}\n}};", kShortTime,
       O::kSerializeFailed, kTooLong, 2},
      {"id_setter", "var global = {default: Object.create({set id(v) {\n  while (true) {}\n}})};",
       kShortTime, O::kSerializeFailed, kTooLong, 2},
      {"getter_hit_by_json_stringify",
       "var global = {default: {get name() {\n  while (true) {}\n}}};", kShortTime,
       O::kSerializeFailed, kTooLong, 2},
      {"job_queued_by_to_json",
       "var global = {default: {toJSON() {\n  Promise.resolve().then(() => { while (true) {} });\n "
       " "
       "return 1;\n}}};",
       kShortTime, O::kSerializeFailed, kTooLong, 2},

      // Memory that grows without end, in the engine's heap and outside it.
      {"objects", "var a = [];\nwhile (true) a.push({i: a.length});", kLittleMemory,
       O::kScriptFailed, kTooBig, 2},
      {"objects_caught_and_retried",
       "var a = [];\nwhile (true) { try { a.push({s: 'x' + a.length}); } catch (e) {} }",
       kLittleMemory, O::kScriptFailed, kTooBig, 2},
      {"objects_in_a_job",
       "Promise.resolve().then(() => {\n  var a = []; while (true) a.push({});\n});" +
           Default("{}"),
       kLittleMemory, O::kScriptFailed, kTooBig, 2},
      {"long_strings",
       "var a = [];\nfor (let i = 0;; i++) { let s = 'x'.repeat(2 ** 22) + i; s.indexOf('y'); "
       "a.push(s); }",
       kLittleMemory, O::kScriptFailed, kTooBig, 2},
      {"array_elements", "var a = new Array(2 ** 31).fill(0);", kLittleMemory, O::kScriptFailed,
       kTooBig, 1},
      {"objects_made_by_to_json",
       "var global = {default: {toJSON() {\n  var a = []; while (true) a.push({});\n}}};",
       kLittleMemory, O::kSerializeFailed, kTooBig, 2},
      // Large only in name: nothing is allocated for them.
      {"long_rope_string", Default("{n: 'x'.repeat(2 ** 29).length}"), kLittleMemory, O::kOk,
       R"({"n":536870912,"id":"Src"})"},
      {"sparse_array", Default("{n: new Array(2 ** 31).length}"), kLittleMemory, O::kOk,
       R"({"n":2147483648,"id":"Src"})"},
  };
}

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class BoundCaseTest : public testing::TestWithParam<BoundCase> {};

TEST_P(BoundCaseTest, EndsAndLeavesTheEngineClean) {
  const BoundCase& c = GetParam();
  ConfigResult result = EvaluateConfig(c.script, "Src", c.limits);
  ASSERT_EQ(result.outcome, c.outcome) << result.text;
  if (c.outcome == ConfigOutcome::kOk) {
    EXPECT_EQ(result.text, c.description);
  } else {
    std::string place =
        result.line > 0 ? " at " + std::to_string(result.line) + ":" + std::to_string(result.column)
                        : "";
    EXPECT_EQ(result.text, c.description + place);
    if (c.line > 0) {
      EXPECT_EQ(result.line, c.line) << result.text;
    }
  }

  // Under the same memory bound, the next evaluation starts afresh: no
  // interrupt, exception, job or garbage of the last one reaches it. Its time
  // bound is ample: a left-over interrupt stops it at once all the same, and
  // its own loop may take longer than a runaway case's bound on a loaded
  // machine.
  const ConfigLimits next_limits{std::chrono::seconds(60), c.limits.memory_bytes};
  ConfigResult next = EvaluateConfig(
      "var a = []; for (let i = 0; i < 10000; i++) a.push({i});"
      "Promise.resolve().then(() => a.push(0));" +
          Default("{get n() { return a.length; }, caught: (() => { try { null.x; } catch (e) { "
                  "return e.name; } })()}"),
      "Next", next_limits);
  EXPECT_EQ(next.outcome, ConfigOutcome::kOk) << next.text;
  EXPECT_EQ(next.text, R"({"n":10001,"caught":"TypeError","id":"Next"})");
}

INSTANTIATE_TEST_SUITE_P(Runaway, BoundCaseTest, testing::ValuesIn(BoundCases()),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                           return info.param.name;
                         });

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Engine, MemoryStaysFlatOverManyEvaluations) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's quarantine holds freed memory, so RSS says nothing";
#endif
  // Each evaluation makes a realm with some garbage, a promise job and a
  // weak reference, and fails half of the time.
  const std::string ok =
      "var data = []; for (var i = 0; i < 200; i++) data.push({i, s: 'x'.repeat(i)});"
      "var ref = new WeakRef({}); Promise.resolve().then(() => data.length);" +
      Default("{count: data.length, alive: typeof ref.deref()}");
  const std::string failing = "var big = new Array(1000).fill('y'); throw new Error('no');";
  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ConfigResult result = EvaluateConfig(i % 2 ? failing : ok, "Src");
      ASSERT_EQ(result.outcome, i % 2 ? ConfigOutcome::kScriptFailed : ConfigOutcome::kOk);
    }
  };
  run(200);  // warm-up: the engine's caches and arenas reach their size
  long before = ResidentKiB();
  // A realm costs tens of kilobytes, so a leak of one per evaluation passes
  // the bound well within these.
  run(1500);
  long after = ResidentKiB();
  // A leak of a realm per evaluation would be hundreds of megabytes; the
  // bound leaves ample room for allocator noise.
  EXPECT_LT(after - before, 16 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
}  // namespace js
