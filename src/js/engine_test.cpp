#include <gtest/gtest.h>
#include <unistd.h>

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
  ASSERT_EQ(result.outcome, ConfigOutcome::Ok) << result.text;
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
  ASSERT_EQ(result.outcome, ConfigOutcome::Ok) << result.text;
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
  ASSERT_EQ(first.outcome, ConfigOutcome::Ok) << first.text;
  EXPECT_EQ(first.text, R"({"shared":"first","id":"A"})");

  ConfigResult second = EvaluateConfig(
      Default("{shared: typeof shared, leak: typeof leak, polluted: typeof ({}).polluted, "
              "map: typeof [].map, stringify: typeof JSON.stringify}"),
      "B");
  ASSERT_EQ(second.outcome, ConfigOutcome::Ok) << second.text;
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
        if (result.outcome != ConfigOutcome::Ok ||
            result.text != R"({"n":)" + std::to_string(i) + R"(,"id":")" + id + R"("})") {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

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
      ASSERT_EQ(result.outcome, i % 2 ? ConfigOutcome::ScriptFailed : ConfigOutcome::Ok);
    }
  };
  run(500);  // warm-up: the engine's caches and arenas reach their size
  long before = ResidentKiB();
  run(5000);
  long after = ResidentKiB();
  // A leak of a realm per evaluation would be hundreds of megabytes; the
  // bound leaves ample room for allocator noise.
  EXPECT_LT(after - before, 16 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
}  // namespace js
