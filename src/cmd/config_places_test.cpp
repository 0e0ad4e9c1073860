// Wherever a configuration stops or throws, its numbered line names the place
// in the author's own file: a build in-process on the real bundler (whose
// source maps lead back to the file) and the interpreter, with bounds small
// enough that each case meets the one it is about.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/path.h"
#include "bundler/build_tools.h"
#include "bundler/bundle.h"
#include "cmd/program_tools.h"
#include "esbuild/client.h"
#include "esbuild_backend/esbuild_backend.h"
#include "fake_backend.h"
#include "js/config.h"
#include "process.h"

namespace cmd {
namespace {

// The bundler's service is written to through a pipe, as in the program.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

struct Stop {
  // The source's name: one ending in "Memory" gets the small heap, one
  // naming a "Bound" the short time; the others get ample time, so that a
  // loaded machine can't turn their stops into the time bound's.
  const char* name;
  std::string config;  // its qmconfig.ts
  std::string line;    // the start of its numbered line
  int author_line;     // the line of qmconfig.ts the numbered line names
};

const Stop kStops[] = {
    {"Throw", "const n: number = 1;\nthrow new Error('boom ' + n);\nexport default {};\n",
     "1 err: Error: boom 1", 2},
    {"ThrowInMadeCode",
     "type T = number;\nconst t: T = 1;\nnew Function('throw new RangeError(\"deep\");')();\n"
     "export default { t };\n",
     "1 err: RangeError: deep", 3},
    {"SyntaxErrorInEval",
     "const n: number = 1;\n\neval('let a = 1;\\nlet b = ;');\nexport default { n };\n",
     "1 err: SyntaxError: ", 3},
    {"SyntaxErrorInMadeFunction",
     "const n: number = 1;\nconst f = new Function('let a = 1;\\nlet b = ;');\n"
     "export default { n };\n",
     "1 err: SyntaxError: ", 2},
    {"TimeBound", "let i: number = 0;\nwhile (true) {\n  i++;\n}\nexport default {};\n",
     "1 err: Error: the configuration script ran longer than 300ms and was stopped", 2},
    {"TimeBoundInMadeCode",
     "const n: number = 1;\nconst spin = new Function('let i = 0;\\nwhile (true) { i++; }');\n\n"
     "spin();\nexport default { n };\n",
     "1 err: Error: the configuration script ran longer than 300ms and was stopped", 4},
    {"TimeBoundInGetter",
     "const n: number = 1;\nexport default {\n  get name(): string {\n    for (let i = 0; i >= 0; "
     "i++) {}\n    return 'x';\n  },\n};\n",
     "5 err: Error: the configuration script ran longer than 300ms and was stopped", 4},
    {"StringConversionBound",
     "const n: number = 1;\nthrow { toString(): string { while (true) {} } };\n",
     "1 err: uncaught exception: an object whose string conversion ran longer than 300ms", 2},
    {"HeapMemory",
     "interface Item { i: number }\nconst all: Item[] = [];\nfor (let i = 0; i >= 0; i++) "
     "all.push({ i });\nexport default {};\n",
     "1 err: Error: the configuration script ran out of memory (limit 64 MiB) and was stopped", 3},
};

TEST(ConfigPlaces, EveryStopNamesThePlaceInTheAuthorsFile) {
  testsupport::TempDir dir;
  dir.LinkNodeModules();
  for (const Stop& stop : kStops) dir.WriteSource(stop.name, stop.config);

  esbuild::Client client(base::JoinPath(
      {base::DirName(testsupport::ProgramPath()), "..", "libexec", "quillmere-cli", "esbuild"}));
  esbuild_backend::EsbuildBackend backend(client);
  testsupport::RecordingReporter reporter;
  bundler::BuildTools tools;
  tools.bundler = &backend;
  // In-process, each bound alone small: which one a case meets does not
  // depend on the machine's speed.
  tools.evaluate = [](std::string_view script, std::string_view id) {
    js::ConfigLimits limits{std::chrono::seconds(120), uint32_t{1} << 30};
    if (id.ends_with("Memory")) limits.memory_bytes = uint32_t{64} << 20;
    if (id.find("Bound") != std::string_view::npos) limits.time = std::chrono::milliseconds(300);
    return FromInterpreter(js::EvaluateConfig(script, id, limits));
  };
  tools.report = reporter.reporter();
  const bundler::BundleResult result = bundler::Bundle(dir.path(), "", tools);
  EXPECT_EQ(result.outcome, bundler::BundleResult::Outcome::kReported) << result.line;

  std::vector<std::string> numbered;
  for (const std::string& line : reporter.Lines()) {
    if (line.starts_with("out: ")) numbered.push_back(line.substr(5));
  }
  ASSERT_EQ(numbered.size(), std::size(kStops));
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    const std::string file = "src/" + std::string(stop.name) + "/qmconfig.ts";
    const auto found = std::find_if(numbered.begin(), numbered.end(), [&](const std::string& l) {
      return l.find(" at " + file + ":") != std::string::npos;
    });
    ASSERT_NE(found, numbered.end()) << testing::PrintToString(numbered);
    EXPECT_THAT(*found, testing::StartsWith(stop.line));
    EXPECT_TRUE(std::regex_search(
        *found, std::regex(" at " + file + ":" + std::to_string(stop.author_line) + ":[0-9]+$")))
        << *found;
  }
}

}  // namespace
}  // namespace cmd
