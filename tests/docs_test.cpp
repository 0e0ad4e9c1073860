// What an author reads first: the README's way to a new project, run as it
// stands, and the manual page as `man` shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;

// The first ```sh block below the README heading `heading`, as the reader
// copies it.
std::string ShellBlockUnder(const std::string& heading) {
  std::istringstream readme(ReadFile(QM_README));
  std::string line;
  while (std::getline(readme, line) && line != heading) {
  }
  while (std::getline(readme, line) && line != "```sh") {
  }
  std::string block;
  while (std::getline(readme, line) && line != "```") block += line + "\n";
  return block;
}

// The README's commands run in an empty folder, word for word. Only `npm
// install [--save-dev] NAME...` is answered from the packages the tests
// already have (scripts/bootstrap.sh installs them), so that the test needs
// no network: a stand-in `npm` ahead of the real one on the PATH copies them
// into node_modules, links their commands into node_modules/.bin as npm does,
// and hands every other command (`npm init`) to the real npm.
TEST(Readme, StartANewProjectBuildsARepository) {
  const std::string commands = ShellBlockUnder("### Start a new project");
  ASSERT_THAT(commands, HasSubstr("quillmere-cli bundle"));
  ASSERT_THAT(commands, HasSubstr("npx tsc --noEmit"));

  TempDir dir;
  dir.Write("bin/npm", R"sh(#!/bin/sh
link_bins='
const fs = require("fs");
const path = require("path");
const name = process.argv[1];
const pkg = JSON.parse(fs.readFileSync("node_modules/" + name + "/package.json", "utf8"));
const bin = typeof pkg.bin === "string" ? { [name.split("/").pop()]: pkg.bin } : pkg.bin || {};
for (const [command, file] of Object.entries(bin)) {
  fs.rmSync("node_modules/.bin/" + command, { force: true });
  fs.symlinkSync(path.join("..", name, file), "node_modules/.bin/" + command);
}'
if [ "$1" = install ] && [ $# -gt 1 ]; then
  shift
  mkdir -p node_modules/.bin || exit 1
  for name in "$@"; do
    case "$name" in -*) continue ;; esac
    cp -R ")sh" + testsupport::FixtureNodeModules() +
                           R"sh(/$name" node_modules/ || exit 1
    node -e "$link_bins" "$name" || exit 1
  done
  exit 0
fi
PATH="${PATH#*:}" exec npm "$@"
)sh");
  fs::permissions(dir.path() + "/bin/npm", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(testsupport::ProgramPath(), dir.path() + "/bin/quillmere-cli");
  fs::create_directory(dir.path() + "/work");

  testsupport::RunOptions options;
  options.cwd = dir.path() + "/work";
  // npm keeps its cache and logs below HOME; the test's own stays untouched.
  // And it asks for nothing on the network (no check for a newer npm).
  options.env = {"HOME=" + dir.path(), "npm_config_offline=true",
                 "npm_config_update_notifier=false"};
  const std::string path = "export PATH=\"" + dir.path() + "/bin:$PATH\"\n";
  RunResult r = testsupport::Run("/bin/bash", {"-e", "-c", path + commands}, options);
  ASSERT_EQ(r.status, 0) << commands << r.out << r.err;

  fs::path repo;
  for (const auto& entry : fs::directory_iterator(dir.path() + "/work")) repo = entry.path();
  ASSERT_FALSE(repo.empty()) << "the commands made no project folder";
  const std::string bundles = (repo / "bundles").string();
  EXPECT_TRUE(fs::exists(bundles + "/shims.js"));
  EXPECT_TRUE(fs::exists(bundles + "/index.html"));
  EXPECT_THAT(ReadFile(bundles + "/Hello/index.js"), HasSubstr("function greet("));
  EXPECT_EQ(ReadFile(bundles + "/Hello/info.json"),
            R"({"name":"Hello","version":"1.0.0","description":"My first source.",)"
            R"("language":"en","id":"Hello"})");
  EXPECT_THAT(ReadFile(bundles + "/versioning.json"), HasSubstr(R"("sources":[{"description")"));

  // The type check is a real one: it knows the Buffer the build gives every
  // script, and a type error fails it.
  options.cwd = repo.string();
  const auto type_check = [&](const std::string& main) {
    std::ofstream((repo / "src/Hello/main.ts").string()) << main;
    return testsupport::Run("/bin/bash", {"-c", path + "npx tsc --noEmit"}, options);
  };
  r = type_check(
      "export function encode(text: string): string {\n"
      "  const bytes: Buffer = Buffer.from(text, \"utf8\");\n"
      "  return bytes.toString(\"base64\");\n"
      "}\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = type_check("export const count: number = \"three\";\n");
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("src/Hello/main.ts(1,14): error TS2322"));
}

// The manual page as `man` lays it out, with every section an author looks
// for, and nothing groff had to complain about.
TEST(ManualPage, HasTheSectionsAndRendersCleanly) {
  testsupport::RunOptions options;
  options.env = {"MANWIDTH=80", "LC_ALL=C.UTF-8"};
  RunResult r = testsupport::Run("/usr/bin/env",
                                 {"man", "--warnings", "-E", "UTF-8", "-l", QM_MAN_PAGE}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> headings;
  std::istringstream page(r.out);
  std::string line;
  while (std::getline(page, line)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find("  ") == std::string::npos) {
      headings.push_back(line);
    }
  }
  EXPECT_THAT(headings, testing::IsSupersetOf({"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS",
                                               "OPTIONS", "CONSOLE COMMANDS", "OUTPUT",
                                               "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}));
  for (const char* text : {"port 8080", "serve: reachable at", "npm install base64-js ieee754",
                           "bundles/versioning.json"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
  EXPECT_EQ(r.out.find('@'), std::string::npos) << "a placeholder the build left";
}

// The layering CONTRIBUTING.md states is the one the program's includes
// keep: each folder includes only the folders listed after its colon.
TEST(Contributing, TheStatedLayeringIsTheIncludeGraph) {
  std::istringstream page(ReadFile(std::string(QM_SOURCE_DIR) + "/CONTRIBUTING.md"));
  std::map<std::string, std::set<std::string>> allowed;
  std::string line;
  while (std::getline(page, line) && line.find("may") == std::string::npos) {
  }
  while (std::getline(page, line) && line != "```") {
  }
  while (std::getline(page, line) && line != "```") {
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    std::istringstream uses(line.substr(colon + 1));
    std::set<std::string>& folders = allowed[line.substr(0, colon)];
    for (std::string folder; uses >> folder;) folders.insert(folder);
  }
  ASSERT_GT(allowed.size(), 5u);

  const fs::path src = fs::path(QM_SOURCE_DIR) / "src";
  const std::regex include(R"(^#include "([a-z_]+)/)");
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path relative = fs::relative(entry.path(), src);
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || relative.begin() == relative.end() ||
        std::distance(relative.begin(), relative.end()) < 2 || name.ends_with("_test.cpp") ||
        !(name.ends_with(".cpp") || name.ends_with(".h"))) {
      continue;
    }
    const std::string folder = relative.begin()->string();
    folders.insert(folder);
    ASSERT_TRUE(allowed.count(folder)) << folder << " is not in CONTRIBUTING.md's layering";
    std::istringstream code(ReadFile(entry.path().string()));
    while (std::getline(code, line)) {
      std::smatch used;
      if (!std::regex_search(line, used, include) || used[1] == folder) continue;
      EXPECT_TRUE(allowed[folder].count(used[1])) << relative.string() << ": " << line;
    }
  }
  for (const auto& [folder, uses] : allowed) EXPECT_TRUE(folders.count(folder)) << folder;
}

}  // namespace
