/*
 * Checks comment stripping on literal strings and the following of `extends` on settings files
 * written to a temporary folder. The chain tests write files through `dir_`, call `Follow`, and
 * compare the `probes` and `resolver_folders` it returns. Some tests rewrite a file and follow
 * again, so a later expectation depends on the writes above it as well as on those just before it.
 */
#include "bundler/settings_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"

namespace bundler {
namespace {

using testing::Contains;
using testing::IsSupersetOf;
using testing::Key;
using testing::Not;
using testing::UnorderedElementsAre;

TEST(WithoutComments, LeavesPlainJson) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a": 1} // note)", R"({"a": 1} )"},
      {"{/* a */\"a\": [1, 2,],}", "{ \"a\": [1, 2]}"},
      {R"({"url": "http://x/*y*/", "q": "\"//\""})", R"({"url": "http://x/*y*/", "q": "\"//\""})"},
      {"{\"a\": 1,\n  // last\n}", "{\"a\": 1\n  \n}"},
      {R"({"s": "a,]"})", R"({"s": "a,]"})"},
      {R"({"open": "/* never closed)", R"({"open": "/* never closed)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutComments(c.in), c.out) << c.in;
}

class SettingsChainTest : public testing::Test {
 protected:
  // Probes are keyed by full path, so expectations have to go through here too.
  std::string Path(const std::string& relative) { return dir_.path() + "/" + relative; }
  SettingsChain Follow(const std::string& relative) {
    return FollowSettingsChain(DiskProbe(), Path(relative));
  }
  testsupport::TempDir dir_;
};

// Every file the chain looked at is recorded, the ones it did not find
// included: a file appearing at one of those places changes the settings.
TEST_F(SettingsChainTest, FollowsPathsAndPackagesAsTheBundlerDoes) {
  // The list is followed from its last entry to its first, and both entries are looked up.
  // `configs/base.json` extends the starting file again, which ends that branch because the file
  // was already visited. The folder `core` exists, but only a regular file counts as found, so the
  // search goes on to `core.json` and then `core/tsconfig.json`.
  dir_.Write("tsconfig.json",
             "{\n  // shared settings\n  \"extends\": [\"./configs/base\", "
             "\"@org/tsconfig/strict\"],\n}\n");
  dir_.Write("configs/base.json", R"({"extends": "../tsconfig.json", "compilerOptions": {}})");
  dir_.Write("node_modules/@org/tsconfig/strict.json", R"({"extends": "./core"})");
  dir_.Write("node_modules/@org/tsconfig/core/tsconfig.json", "{}");

  const SettingsChain chain = Follow("tsconfig.json");
  EXPECT_THAT(chain.probes,
              IsSupersetOf({Key(Path("configs/base")), Key(Path("configs/base.json")),
                            Key(Path("node_modules/@org/tsconfig/package.json")),
                            Key(Path("node_modules/@org/tsconfig/strict")),
                            Key(Path("node_modules/@org/tsconfig/strict.json")),
                            Key(Path("node_modules/@org/tsconfig/core")),
                            Key(Path("node_modules/@org/tsconfig/core.json")),
                            Key(Path("node_modules/@org/tsconfig/core/tsconfig.json"))}));
  EXPECT_TRUE(chain.probes.at(Path("configs/base.json")).exists);
  EXPECT_FALSE(chain.probes.at(Path("configs/base")).exists);
  EXPECT_THAT(chain.resolver_folders, testing::IsEmpty());
}

// A package is looked for from the settings file's folder up: the nearer
// node_modules folders are looked in (and recorded) first.
TEST_F(SettingsChainTest, LooksForAPackageFromTheNearestNodeModulesUp) {
  dir_.Write("app/tsconfig.json", R"({"extends": "base-config/tsconfig.json"})");
  dir_.Write("node_modules/base-config/tsconfig.json", R"({"compilerOptions": {"strict": true}})");
  const SettingsChain chain = Follow("app/tsconfig.json");
  // `at` throws for a missing key, so this checks both that the nearer place was looked at and
  // that nothing was there.
  EXPECT_FALSE(chain.probes.at(Path("app/node_modules/base-config/tsconfig.json")).exists);
  EXPECT_TRUE(chain.probes.at(Path("node_modules/base-config/tsconfig.json")).exists);
}

TEST_F(SettingsChainTest, GivesTheFoldersBaseUrlAndPathsPointTo) {
  dir_.Write("tsconfig.json", R"({"extends": "./base.json",
      "compilerOptions": {"paths": {"@lib/*": ["lib/*", "fallback/*"], "jq": ["vendor/jq.js"]}}})");
  dir_.Write("base.json", R"({"compilerOptions": {"baseUrl": "./root"}})");
  EXPECT_THAT(Follow("tsconfig.json").resolver_folders,
              UnorderedElementsAre(Path("root"), Path("root/lib"), Path("root/fallback"),
                                   Path("root/vendor")));
  // Without a baseUrl anywhere, relative to the file that gives the paths;
  // a nearer baseUrl wins over the one extended.
  dir_.Write("base.json", R"({"compilerOptions": {}})");
  EXPECT_THAT(Follow("tsconfig.json").resolver_folders,
              UnorderedElementsAre(Path("lib"), Path("fallback"), Path("vendor")));
  dir_.Write("nearer.json",
             R"({"extends": "./base2.json", "compilerOptions": {"baseUrl": "near"}})");
  dir_.Write("base2.json",
             R"({"compilerOptions": {"baseUrl": "far", "paths": {"@x/*": ["x/*"]}}})");
  EXPECT_THAT(Follow("nearer.json").resolver_folders,
              UnorderedElementsAre(Path("near"), Path("near/x")));
}

// A package's `exports` say where its settings are: the chain follows them
// there, and records every target they name.
TEST_F(SettingsChainTest, FollowsAPackagesExports) {
  dir_.Write("tsconfig.json", R"({"extends": "@cfg/base/tsconfig.json"})");
  dir_.Write("node_modules/@cfg/base/package.json", R"({"exports": {
      "./tsconfig.json": {"types": "./missing.json", "default": "./configs/ts.json"},
      "./*": "./other/*"}})");
  dir_.Write("node_modules/@cfg/base/configs/ts.json",
             R"({"compilerOptions": {"baseUrl": "../lib"}})");
  const SettingsChain chain = Follow("tsconfig.json");
  EXPECT_TRUE(chain.probes.at(Path("node_modules/@cfg/base/configs/ts.json")).exists);
  EXPECT_FALSE(chain.probes.at(Path("node_modules/@cfg/base/missing.json")).exists);
  // `../lib` is resolved against `configs`, the folder of the file the exports led to, not against
  // the package's folder.
  EXPECT_THAT(chain.resolver_folders, testing::ElementsAre(Path("node_modules/@cfg/base/lib")));

  // A pattern, with its star filled in.
  dir_.Write("tsconfig.json", R"({"extends": "@cfg/base/strict.json"})");
  dir_.Write("node_modules/@cfg/base/other/strict.json",
             R"({"compilerOptions": {"baseUrl": "."}})");
  EXPECT_THAT(Follow("tsconfig.json").resolver_folders,
              testing::ElementsAre(Path("node_modules/@cfg/base/other")));
}

TEST_F(SettingsChainTest, StopsAtALoopAndAtWhatItCantRead) {
  dir_.Write("a.json", R"({"extends": "./b.json"})");
  dir_.Write("b.json", R"({"extends": "./a.json"})");
  dir_.Write("broken.json", R"({"extends": )");
  // `b.json` is probed as the target of `a.json`, and its way back to `a.json` ends at the check
  // for visited files.
  EXPECT_THAT(Follow("a.json").probes, Contains(Key(Path("b.json"))));
  // Only files looked up through an `extends` are recorded, not the one the chain starts from. One
  // that can't be read or parsed gives no `extends`, so nothing is probed.
  EXPECT_THAT(Follow("broken.json").probes, testing::IsEmpty());
  EXPECT_THAT(Follow("missing.json").probes, testing::IsEmpty());
}

}  // namespace
}  // namespace bundler
