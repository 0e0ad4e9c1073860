// Configuration scripts that run away, each in its own way, end at the
// program's own bounds, with the numbered line that names the bound, and the
// sources after them still build. Which bound a case meets may depend on the
// machine's speed and load; that it meets one, and says so, does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testsupport::ProgramPath;
using testsupport::RunResult;
using testsupport::TempDir;

struct Runaway {
  const char* name;
  std::string config;
};

// In the order of their names, which is the order they are built in.
const Runaway kRunaways[] = {
    // Compiled, not run: the engine can neither interrupt the compiler nor
    // bound the memory it takes.
    {"HugeArrayLiteral",
     "const a = eval('[' + '1,'.repeat(3e7) + ']');\nexport default { n: a.length };\n"},
    {"HugeFunctionBody",
     "const f = new Function('let x = 0;' + 'x++;'.repeat(5e7) + 'return x;');\n"
     "export default { n: f() };\n"},
    {"Loop", "while (true) {}\nexport default {};\n"},
    {"LoopInAJob",
     "Promise.resolve().then(() => { for (;;) {} });\nexport default { name: 'p' };\n"},
    {"Objects",
     "const all: object[] = [];\nfor (;;) all.push({ n: all.length });\nexport default {};\n"},
    // One call into the engine that collects ten million keys.
    {"ProxyWithTenMillionKeys",
     "const keys: string[] = [];\nfor (let i = 0; i < 1e7; i++) keys.push('k' + i);\n"
     "const p = new Proxy({}, {\n  ownKeys: () => keys,\n"
     "  getOwnPropertyDescriptor: () => ({ value: 1, enumerable: true, configurable: true }),\n"
     "});\nexport default { n: Object.keys(p).length };\n"},
};

TEST(ConfigurationBounds, EveryRunawayEndsInALineNamingABound) {
  TempDir dir;
  dir.LinkNodeModules();
  for (const Runaway& runaway : kRunaways) dir.WriteSource(runaway.name, runaway.config);
  dir.WriteSource("ZGood", "export default { name: 'Z' };\n");
  testsupport::RunOptions options;
  options.timeout = std::chrono::seconds(280);
  RunResult r = testsupport::Run(ProgramPath(), {"bundle", "--cwd", dir.path()}, options);
  EXPECT_EQ(r.status, 1) << r.err;

  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(kRunaways)) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Where the engine stopped the script, or, where its process had to be
    // ended, the file alone.
    const std::string place =
        " at src/" + std::string(kRunaways[i].name) + "/qmconfig\\.ts(:[0-9]+:[0-9]+)?";
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex("1 err: Error: the configuration script (ran longer than 10s|ran out "
                             "of memory \\(limit 1 GiB\\)) and was stopped" +
                             place)))
        << kRunaways[i].name << ": " << lines[i];
  }
  EXPECT_EQ(dir.Read("bundles/ZGood/info.json"), R"({"name":"Z","id":"ZGood"})");
}

}  // namespace
