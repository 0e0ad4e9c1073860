// Whole-program tests of a build with one mistake in it: the mistake costs
// only the sources it belongs to. Every other source's files, the shim
// module and the index are what a build of the same project without those
// sources writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::ProgramPath;
using testsupport::RunResult;
using testsupport::TempDir;

// Every file below the output folder by its relative path; the index's
// build time masked.
std::map<std::string, std::string> Files(const std::string& bundles) {
  std::map<std::string, std::string> files;
  if (!fs::exists(bundles)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(bundles)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), bundles).string();
    std::string content = testsupport::ReadFile(entry.path().string());
    if (relative == "versioning.json") {
      content = std::regex_replace(content, std::regex(R"("buildTime":\d+)"), R"("buildTime":0)");
    }
    files[relative] = content;
  }
  return files;
}

// A project of good sources, each importing a helper of its own and using
// the shim module, with a static file; some import shared helpers.
void WriteGoodSources(const TempDir& dir, const std::vector<std::string>& names) {
  dir.Write("src/shared/text.ts", "export const shout = (s: string) => s.toUpperCase();\n");
  for (const std::string& name : names) {
    dir.Write("src/" + name + "/own.ts", "export const own = '" + name + "';\n");
    dir.WriteSource(name,
                    "import { shout } from '../shared/text';\nexport default { name: shout('" +
                        name + "') };\n",
                    "import { own } from './own';\nexport const size = Buffer.from(own).length;\n");
    dir.Write("src/" + name + "/static/icon.svg", "<svg>" + name + "</svg>");
  }
}

struct Mistake {
  const char* name;
  std::vector<std::string> sources;  // the good sources of the project
  std::function<void(const TempDir&)> make;
  std::set<std::string> costs;  // the sources it belongs to: left out of the comparison
};

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("S" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
  }
  return names;
}

const std::vector<std::string> kFive = {"Alpha", "Beta", "Gamma", "Delta", "Eps"};

std::vector<Mistake> Mistakes() {
  const auto broken_main = [](const std::string& name, const std::string& main) {
    return [=](const TempDir& dir) {
      dir.WriteSource(name, "export default { name: '" + name + "' };\n", main);
    };
  };
  const auto broken_config = [](const std::string& name, const std::string& config) {
    return [=](const TempDir& dir) { dir.WriteSource(name, config, "export const fine = 1;\n"); };
  };
  return {
      {"syntax_error_in_a_main", kFive, broken_main("Bad", "export const x = (;\n"), {"Bad"}},
      {"main_imports_a_missing_file",
       kFive,
       broken_main("Bad", "import { x } from './nothere';\nexport const y = x;\n"),
       {"Bad"}},
      {"syntax_error_in_a_helper_one_source_imports",
       kFive,
       [](const TempDir& dir) {
         dir.Write("src/lib/one.ts", "export const one = [;\n");
         dir.Write("src/Gamma/main.ts",
                   "import { one } from '../lib/one';\nexport const g = one;\n");
       },
       {"Gamma"}},
      {"syntax_error_in_a_helper_two_sources_import",
       kFive,
       [](const TempDir& dir) {
         dir.Write("src/lib/two.ts", "export const two = ];\n");
         for (const char* name : {"Beta", "Eps"}) {
           dir.Write(std::string("src/") + name + "/main.ts",
                     "import { two } from '../lib/two';\nexport const t = two;\n");
         }
       },
       {"Beta", "Eps"}},
      {"syntax_error_in_a_configuration",
       kFive,
       broken_config("Bad", "export default { ;\n"),
       {"Bad"}},
      {"configuration_imports_a_missing_file",
       kFive,
       broken_config("Bad", "import { x } from './nothere';\nexport default { x };\n"),
       {"Bad"}},
      {"configuration_that_throws",
       kFive,
       broken_config("Bad", "throw new Error('no');\nexport default {};\n"),
       {"Bad"}},
      {"folders_that_differ_only_in_case",
       kFive,
       [](const TempDir& dir) {
         dir.WriteSource("beta", "export default { name: 'lower' };\n", "export const b = 2;\n");
       },
       {"beta"}},
      // More sources than one bundler run takes, the mistake in the middle
      // of the second run.
      {"one_broken_source_among_many",
       Names(150),
       broken_main("S120", "export const broken = {;\n"),
       {"S120"}},
  };
}

void PrintTo(const Mistake& m, std::ostream* out) { *out << m.name; }

class MistakeTest : public testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, CostsOnlyTheSourcesItBelongsTo) {
  const Mistake& m = GetParam();
  TempDir broken;
  broken.LinkNodeModules();
  WriteGoodSources(broken, m.sources);
  m.make(broken);
  testsupport::RunOptions options;
  options.timeout = std::chrono::seconds(200);
  RunResult r = testsupport::Run(ProgramPath(), {"bundle", "--cwd", broken.path()}, options);
  EXPECT_EQ(r.status, 1) << r.err;

  // The same project without the sources the mistake belongs to.
  TempDir without;
  without.LinkNodeModules();
  fs::copy(broken.path() + "/src", without.path() + "/src", fs::copy_options::recursive);
  for (const std::string& name : m.costs) fs::remove_all(without.path() + "/src/" + name);
  RunResult reference =
      testsupport::Run(ProgramPath(), {"bundle", "--cwd", without.path()}, options);
  ASSERT_EQ(reference.status, 0) << reference.err;

  std::map<std::string, std::string> got = Files(broken.path() + "/bundles");
  for (auto it = got.begin(); it != got.end();) {
    const std::string owner = it->first.substr(0, it->first.find('/'));
    it = m.costs.count(owner) ? got.erase(it) : std::next(it);
  }
  EXPECT_EQ(got, Files(without.path() + "/bundles"));
  // Nothing is left beside the output folder.
  for (const auto& entry : fs::directory_iterator(broken.path())) {
    EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::StartsWith(".")));
  }
}

INSTANTIATE_TEST_SUITE_P(Isolation, MistakeTest, testing::ValuesIn(Mistakes()),
                         [](const testing::TestParamInfo<Mistake>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// A bundle killed at any moment leaves the previous repository exactly as
// it was; the next build leaves nothing beside it.
TEST(KilledBuild, LeavesThePreviousRepositoryWhole) {
  TempDir project;
  project.LinkNodeModules();
  WriteGoodSources(project, Names(150));
  testsupport::RunOptions options;
  options.timeout = std::chrono::seconds(200);
  ASSERT_EQ(testsupport::Run(ProgramPath(), {"bundle", "--cwd", project.path()}, options).status,
            0);
  const std::map<std::string, std::string> before = Files(project.path() + "/bundles");
  // Every source changes, so a build that got anywhere would show; the whole
  // new repository is what a build of a copy writes.
  project.Write("src/shared/text.ts", "export const shout = (s: string) => s.toLowerCase();\n");
  TempDir copy;
  copy.LinkNodeModules();
  fs::copy(project.path() + "/src", copy.path() + "/src", fs::copy_options::recursive);
  ASSERT_EQ(testsupport::Run(ProgramPath(), {"bundle", "--cwd", copy.path()}, options).status, 0);
  const std::map<std::string, std::string> after = Files(copy.path() + "/bundles");
  ASSERT_NE(after, before);
  // Moments along the build, each known by what it has logged.
  for (const char* moment :
       {"bundler: base directory: ", "bundler: project transpiled: ",
        "bundler: generated info for S075", "bundler: generated versioning file: "}) {
    SCOPED_TRACE(moment);
    testsupport::ChildProcess build(ProgramPath(), {"bundle", "--cwd", project.path()});
    ASSERT_TRUE(build.WaitForErr(moment, 1, std::chrono::seconds(120))) << build.Err();
    build.Kill(SIGKILL);
    build.Wait();
    // Killed after it published (possible at the last moment), the new
    // repository is there whole; otherwise the previous one.
    const std::map<std::string, std::string> now = Files(project.path() + "/bundles");
    EXPECT_TRUE(now == before || now == after);
  }
  ASSERT_EQ(testsupport::Run(ProgramPath(), {"bundle", "--cwd", project.path()}, options).status,
            0);
  EXPECT_EQ(Files(project.path() + "/bundles"), after);
  for (const auto& entry : fs::directory_iterator(project.path())) {
    EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::StartsWith(".")));
  }
}

}  // namespace
