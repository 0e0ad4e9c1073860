// Whole-program tests of the script bundling stage: each source's index.js,
// the injected Buffer shim, and the bundler's error texts in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::LogMessages;
using testsupport::ProgramPath;
using testsupport::RunResult;
using testsupport::TempDir;

// Runs a built script the way the app does: as a classic script in a context
// holding only the language's built-ins, then evaluates `expression` there.
std::string RunInBareContext(const std::string& script_path, const std::string& expression) {
  static const char* kRunner =
      "const vm = require('vm');"
      "const code = require('fs').readFileSync(process.argv[1], 'utf8');"
      "const context = vm.createContext({});"
      "vm.runInContext(code, context, { filename: 'index.js' });"
      "process.stdout.write(String(vm.runInContext(process.argv[2], context)));";
  RunResult r = testsupport::Run("/usr/bin/env", {"node", "-e", kRunner, script_path, expression});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Log messages that come from neither the build's own progress lines nor its
// numbered lines: what the bundler reported.
std::vector<std::string> BundlerMessages(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& m : LogMessages(err)) {
    if (m.rfind("bundler: ", 0) != 0) out.push_back(m);
  }
  return out;
}

class ScriptPass : public testing::Test {
 protected:
  void Source(const std::string& name, const std::string& main) {
    dir_.WriteSource(name, "export default { name: '" + name + "' };\n", main);
  }
  RunResult Build() { return testsupport::Run(ProgramPath(), {"bundle", "--cwd", dir_.path()}); }
  std::string Script(const std::string& name) {
    return dir_.path() + "/bundles/" + name + "/index.js";
  }

  TempDir dir_;
};

TEST_F(ScriptPass, FreeBufferGetsTheShimAndOwnBufferStays) {
  dir_.LinkNodeModules();
  Source("Free",
         "const dup = { a: 1, a: 2 };\n"
         "export const encoded = Buffer.from('hi there').toString('base64');\n"
         "export const hex = Buffer.from([1, 2, 255]).toString('hex');\n"
         "export const back = Buffer.from('aGkgdGhlcmU=', 'base64').toString();\n"
         "export const total = dup.a + Buffer.byteLength('é');\n");
  Source("Own",
         "class Buffer { static from(x: string) { return 'own:' + x; } }\n"
         "export const result = Buffer.from('x');\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  // The duplicate key is only a warning: warnings are not shown.
  EXPECT_THAT(BundlerMessages(r.err), testing::IsEmpty()) << r.err;
  EXPECT_TRUE(dir_.Exists("bundles/shims.js"));

  EXPECT_EQ(RunInBareContext(Script("Free"),
                             "typeof Buffer + ' ' + JSON.stringify([source.encoded, source.hex, "
                             "source.back, source.total])"),
            R"(undefined ["aGkgdGhlcmU=","0102ff","hi there",4])");
  EXPECT_EQ(RunInBareContext(Script("Own"), "source.result"), "own:x");
  EXPECT_THAT(dir_.Read("bundles/Free/index.js"), testing::StartsWith("var source = (() => {"));
}

TEST_F(ScriptPass, ASyntaxErrorLogsTheTextAndCostsOnlyItsOwnScript) {
  dir_.LinkNodeModules();
  Source("A", "export const a = 1;\n");
  Source("B", "export const b = ;\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(BundlerMessages(r.err), std::vector<std::string>{"Unexpected \";\""}) << r.err;
  EXPECT_TRUE(dir_.Exists("bundles/A/index.js"));
  EXPECT_FALSE(dir_.Exists("bundles/B/index.js"));
  EXPECT_TRUE(dir_.Exists("bundles/shims.js"));
}

TEST_F(ScriptPass, ErrorTextsAreLoggedUnchanged) {
  dir_.LinkNodeModules();
  Source("A", "import './100%d.js';\nimport './%s%v';\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(BundlerMessages(r.err), (std::vector<std::string>{"Could not resolve \"./100%d.js\"",
                                                              "Could not resolve \"./%s%v\""}))
      << r.err;
}

TEST_F(ScriptPass, MissingShimPackagesAreReportedByTheBundler) {
  Source("A", "export const a = 1;\n");  // the shim is injected whether or not it is used
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(BundlerMessages(r.err),
              testing::UnorderedElementsAre("Could not resolve \"base64-js\"",
                                            "Could not resolve \"ieee754\""))
      << r.err;
  // The bundler places both in the generated shims.js; one line after them says what to do.
  const std::vector<std::string> log = LogMessages(r.err);
  const std::string hint =
      "bundler: the project needs the npm packages base64-js and ieee754 (the Buffer shim "
      "imports them); install them in the project folder with: npm install base64-js ieee754";
  EXPECT_EQ(std::count(log.begin(), log.end(), hint), 1) << r.err;
  const auto hint_at = std::find(log.begin(), log.end(), hint);
  EXPECT_TRUE(std::none_of(hint_at, log.end(), [](const std::string& m) {
    return m.rfind("Could not resolve", 0) == 0;
  })) << r.err;
  EXPECT_FALSE(dir_.Exists("bundles/A/index.js"));
}

// A relative base directory is taken from where the user stands: the build
// is the one the absolute path gives, and the log shows that path.
TEST_F(ScriptPass, ARelativeBaseDirectoryBuildsLikeItsAbsolutePath) {
  dir_.LinkNodeModules();
  Source("A", "export const a = 1;\n");
  RunResult absolute = Build();
  ASSERT_EQ(absolute.status, 0) << absolute.err;
  const std::string script = dir_.Read("bundles/A/index.js");
  const std::string parent = dir_.path().substr(0, dir_.path().rfind('/'));
  const std::string name = dir_.path().substr(parent.size() + 1);
  for (const std::string& relative : {name, "./" + name + "/", name + "/../" + name}) {
    SCOPED_TRACE(relative);
    std::filesystem::remove_all(dir_.path() + "/bundles");
    testsupport::RunOptions options;
    options.cwd = parent;
    RunResult r = testsupport::Run(ProgramPath(), {"bundle", "--cwd", relative}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LogMessages(r.err).front(), "bundler: base directory: " + dir_.path());
    EXPECT_EQ(dir_.Read("bundles/A/index.js"), script);
    EXPECT_EQ(dir_.Read("bundles/A/info.json"), R"({"name":"A","id":"A"})");
  }
}

TEST_F(ScriptPass, AProjectWithoutSourcesBuildsWithoutErrors) {
  dir_.LinkNodeModules();
  dir_.Write("src/NotASource/main.ts", "export const half = ;\n");  // no qmconfig.ts
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(BundlerMessages(r.err), testing::IsEmpty()) << r.err;
  EXPECT_TRUE(dir_.Exists("bundles/shims.js"));
  EXPECT_FALSE(dir_.Exists("bundles/NotASource"));
}

// The configuration modules go through the bundler too, in one run of their
// own: in memory, each script paired with its own source, and without the shim.
TEST_F(ScriptPass, ConfigurationScriptsStayInMemoryWithoutTheShim) {
  dir_.LinkNodeModules();
  dir_.Write("src/shared/names.ts", "export const prefix = 'repo-';\n");
  for (const std::string name : {"Zeta", "Alpha"}) {
    dir_.Write("src/" + name + "/main.ts", "export const ok = 1;\n");
    dir_.Write("src/" + name + "/qmconfig.ts",
               "import { prefix } from '../shared/names';\n"
               "export default { name: prefix + '" +
                   name + "' };\n");
  }
  dir_.Write("src/Uses/main.ts", "export const ok = 1;\n");
  dir_.Write("src/Uses/qmconfig.ts", "export default { size: Buffer.byteLength('x') };\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(dir_.Read("bundles/Alpha/info.json"), R"({"name":"repo-Alpha","id":"Alpha"})");
  EXPECT_EQ(dir_.Read("bundles/Zeta/info.json"), R"({"name":"repo-Zeta","id":"Zeta"})");
  EXPECT_THAT(r.out, testing::StartsWith("1 err: ReferenceError: Buffer is not defined"));
  EXPECT_FALSE(dir_.Exists("bundles/Uses/info.json"));
  for (const std::string name : {"Alpha", "Zeta", "Uses"}) {
    EXPECT_FALSE(dir_.Exists("bundles/" + name + "/qmconfig.js")) << name;
  }
}

}  // namespace

namespace {

// Projects larger than one batch of the script pass: the errors of all
// batches come out as one run gives them (sorted by place, each once), and
// only the sources they belong to go without their scripts.
TEST_F(ScriptPass, BatchesFailAsOneRun) {
  dir_.LinkNodeModules();
  dir_.Write("src/shared/h.ts", "export const h = 1;\n");
  const auto name = [](int i) {
    std::string digits = std::to_string(i);
    return "S" + std::string(3 - digits.size(), '0') + digits;
  };
  // More sources than a batch holds; every one imports the shared helper.
  for (int i = 0; i < 130; ++i)
    Source(name(i), "import { h } from '../shared/h';\nexport const v = h;\n");
  RunResult clean = Build();
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(dir_.Exists("bundles/" + name(129) + "/index.js"));

  struct Case {
    const char* what;
    std::vector<int> broken;  // sources given a syntax error of their own
    bool helper_broken;       // the helper every batch reads
    std::vector<std::string> messages;
  } cases[] = {
      {"last batch only", {128}, false, {"Unexpected \";\""}},
      {"each batch", {0, 128}, true, {"Unexpected \";\"", "Unexpected \";\"", "Unexpected \"]\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i : c.broken) Source(name(i), "export const v = ;\n");
    dir_.Write("src/shared/h.ts",
               c.helper_broken ? "export const h = ];\n" : "export const h = 1;\n");
    RunResult r = Build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(BundlerMessages(r.err), c.messages) << r.err;
    std::vector<std::string> places;
    for (const std::string& m : LogMessages(r.err)) {
      if (m.rfind("bundler:   at ", 0) == 0) places.push_back(m.substr(14));
    }
    std::vector<std::string> expected;
    for (int i : c.broken) expected.push_back("src/" + name(i) + "/main.ts:1:17");
    if (c.helper_broken) expected.push_back("src/shared/h.ts:1:17");
    EXPECT_EQ(places, expected);
    for (int i = 0; i < 130; ++i) {
      const bool broken =
          c.helper_broken || std::find(c.broken.begin(), c.broken.end(), i) != c.broken.end();
      ASSERT_EQ(dir_.Exists("bundles/" + name(i) + "/index.js"), !broken) << name(i);
    }
    for (int i : c.broken)
      Source(name(i), "import { h } from '../shared/h';\nexport const v = h;\n");
  }
}

}  // namespace
