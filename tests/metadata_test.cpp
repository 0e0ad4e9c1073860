// Whole-program tests of a build's metadata stage: info.json, the numbered
// lines, static copies, versioning.json and the log lines around them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "process.h"

namespace {

using testing::HasSubstr;
using testsupport::ProgramPath;
using testsupport::RunResult;
using testsupport::TempDir;

// Holds one throwaway project per test: Source fills it, Build runs the program on it, and the
// readers look under its bundles folder. Nothing is built until a test calls Build, and a test may
// build the same folder twice.
class Metadata : public testing::Test {
 protected:
  // The injected Buffer shim imports npm packages, so without the linked modules even a project of
  // good sources would end with status 1.
  void SetUp() override { dir_.LinkNodeModules(); }

  // The default main script is valid, so a failure in a test that leaves it out comes from the
  // configuration.
  void Source(const std::string& name, const std::string& config,
              const std::string& main = "export const ok = 1;\n") {
    dir_.WriteSource(name, config, main);
  }

  // The status is left unchecked here because several tests expect 1; callers check it before they
  // read the output.
  RunResult Build() { return testsupport::Run(ProgramPath(), {"bundle", "--cwd", dir_.path()}); }

  std::string Info(const std::string& name) { return dir_.Read("bundles/" + name + "/info.json"); }
  bool HasInfo(const std::string& name) { return dir_.Exists("bundles/" + name + "/info.json"); }

  // The "sources" array of versioning.json, as text.
  std::string SourcesJson() {
    std::string index = dir_.Read("bundles/versioning.json");
    size_t at = index.find(",\"sources\":");
    // The key with its comma and colon is 11 characters, and the twelfth one dropped is the
    // closing brace of the file. For {"a":1,"sources":[]} the key is at 6 and the size is 20, so
    // this takes 2 characters from 17: []. It relies on sources being the last key and on no
    // newline after the brace.
    return at == std::string::npos ? "<missing>" : index.substr(at + 11, index.size() - at - 12);
  }

  TempDir dir_;
};

// The folder name always wins as id: beta's own 'old' is overwritten where it stands, while Alpha,
// which has none, gets it appended. Upper case sorts before lower case in bytes, so Alpha comes
// first although beta is written first.
TEST_F(Metadata, SourcesInByteOrderWithIdInPlaceOrLast) {
  Source("beta", "export default { name: 'b', id: 'old', version: '1.0.0' };\n");
  Source("Alpha", "export default { name: 'A', version: '1.0.0' };\n");
  dir_.Write("src/Alpha/static/icon.svg", "<svg/>");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Info("Alpha"), R"({"name":"A","version":"1.0.0","id":"Alpha"})");
  EXPECT_EQ(Info("beta"), R"({"name":"b","id":"beta","version":"1.0.0"})");
  EXPECT_EQ(dir_.Read("bundles/Alpha/static/icon.svg"), "<svg/>");
  // The index sorts the keys of an entry, whereas info.json keeps the order of the exported
  // object.
  EXPECT_EQ(
      SourcesJson(),
      R"([{"id":"Alpha","name":"A","version":"1.0.0"},{"id":"beta","name":"b","version":"1.0.0"}])");
  EXPECT_TRUE(dir_.Exists("bundles/index.html"));
}

TEST_F(Metadata, VersioningFileIsOneCanonicalLine) {
  // JavaScript lists integer-like keys first and by value, so info.json starts with 2, then 10.
  // The index sorts keys as bytes, which puts "10" before "2" and "Z" before "a". The numbers
  // check the printed form: 1.0 becomes 1, and 1e21 becomes 1e+21.
  Source("A",
         "export default { name: 'A<&>', version: '1.0.0', '10': 1.0, '2': 1e21, Z: 1e-7, a: [] , "
         "e: {} };\n");
  ASSERT_EQ(Build().status, 0);
  std::string index = dir_.Read("bundles/versioning.json");
  std::regex shape(
      R"(\{"builtWith":\{"toolchain":"","types":""\},"repository":\{"name":"Quillmere Extension Repository","description":""\},"buildTime":[0-9]+,"sources":\[.*\]\})");
  // The whole file has to match and the dot does not match a newline, so a line break anywhere,
  // even at the end, fails this.
  EXPECT_TRUE(std::regex_match(index, shape)) << index;
  EXPECT_EQ(
      SourcesJson(),
      R"([{"10":1,"2":1e+21,"Z":1e-7,"a":[],"e":{},"id":"A","name":"A\u003c\u0026\u003e","version":"1.0.0"}])");
  EXPECT_EQ(
      Info("A"),
      R"({"2":1e+21,"10":1,"name":"A<&>","version":"1.0.0","Z":1e-7,"a":[],"e":{},"id":"A"})");
}

TEST_F(Metadata, FailuresArePrintedAndTheOthersGoOn) {
  Source("A1", "export default { name: 'one' };\n");
  Source("A2", "console.log('hi');\nexport default { name: 'two' };\n");
  Source("A3", "const o: any = { name: 'three' };\no.self = o;\nexport default o;\n");
  Source("A4", "export default { name: 'four', big: 10n };\n");
  // A frozen object cannot take the id, yet this is no failure: the source is published without
  // one.
  Source("A5", "export default Object.freeze({ name: 'five' });\n");
  // A function has no JSON form, so it is published as null and still counts as a success.
  Source("A6", "export default function f() {}\n");
  Source("A7", "export const notDefault = 1;\n");
  Source("A8", "export default { name: 'eight' };\n");
  dir_.Write("src/A2/static/x.txt", "x");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<std::string> lines;
  for (size_t s = 0, e; s < r.out.size(); s = e + 1) {
    e = r.out.find('\n', s);
    lines.push_back(r.out.substr(s, e - s));
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // An error thrown while the configuration runs gives a line starting with 1; one from turning
  // its export into JSON, as for A3 and A4, starts with 5 and ends with the place.
  EXPECT_THAT(lines[0], testing::StartsWith("1 err: ReferenceError: console is not defined"));
  EXPECT_THAT(lines[1], testing::StartsWith("5 err: TypeError: cyclic"));
  EXPECT_THAT(lines[1], testing::EndsWith(" at src/A3/qmconfig.ts"));
  EXPECT_THAT(lines[2], testing::StartsWith("5 err: TypeError: "));
  EXPECT_THAT(lines[2], HasSubstr("BigInt"));
  EXPECT_THAT(lines[2], testing::EndsWith(" at src/A4/qmconfig.ts"));
  EXPECT_THAT(lines[3], HasSubstr("A7"));
  EXPECT_FALSE(HasInfo("A2"));
  // A source whose metadata fails gets no static copy either, though its file was there to copy.
  EXPECT_FALSE(dir_.Exists("bundles/A2/static"));
  EXPECT_FALSE(HasInfo("A3"));
  EXPECT_FALSE(HasInfo("A4"));
  EXPECT_EQ(Info("A5"), R"({"name":"five"})");
  EXPECT_EQ(Info("A6"), "null");
  EXPECT_FALSE(HasInfo("A7"));
  // Failed sources leave no gap in the array, so the null here is A6's export and not a
  // placeholder for a missing one.
  EXPECT_EQ(SourcesJson(),
            R"([{"id":"A1","name":"one"},{"name":"five"},null,{"id":"A8","name":"eight"}])");
  // Every source gets its completion line, in order.
  std::regex completion("bundler: generated info for (A[0-9]): ");
  std::string order;
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), completion), end; it != end; ++it) {
    order += (*it)[1].str() + " ";
  }
  EXPECT_EQ(order, "A1 A2 A3 A4 A5 A6 A7 A8 ");
  // The last line names the sources left out, each with its numbered line's reason.
  const std::vector<std::string> log = testsupport::LogMessages(r.err);
  ASSERT_FALSE(log.empty());
  // Both "1 err: " and "5 err: " are 7 characters, so substr(7) leaves the bare reason. A7's line
  // has a different prefix, naming the source, which is cut by its own length.
  EXPECT_EQ(log.back(), "bundler: 4 of 8 sources published; not published: A2 (" +
                            lines[0].substr(7) + "), A3 (" + lines[1].substr(7) + "), A4 (" +
                            lines[2].substr(7) + "), A7 (" +
                            lines[3].substr(std::string("skipped source A7: ").size()) + ")");
}

// A default export that is no object is published as it is, with a warning
// before its source's completion line; standard output stays empty and the
// build is clean.
TEST_F(Metadata, ADefaultExportThatIsNoObjectIsWarnedAbout) {
  Source("A1", "export default function metadata() { return { name: 'one' }; }\n");
  Source("A2", "export default [{ name: 'two' }];\n");
  Source("A3", "export default 'three';\n");
  Source("A4", "export default 4;\n");
  Source("A5", "export default { name: 'five' };\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Info("A1"), "null");
  // The id is added to plain objects only: the array, string and number appear unchanged, and the
  // object inside the array gets none.
  EXPECT_EQ(SourcesJson(), R"([null,[{"name":"two"}],"three",4,{"id":"A5","name":"five"}])");
  const std::vector<std::string> log = testsupport::LogMessages(r.err);
  const struct {
    const char* source;
    const char* warning;  // how the line before its completion line starts; empty for none
  } cases[] = {
      {"A1", "bundler: warning: src/A1/qmconfig.ts: the default export is a function, "},
      {"A2", "bundler: warning: src/A2/qmconfig.ts: the default export is an array, "},
      {"A3", "bundler: warning: src/A3/qmconfig.ts: the default export is a string, "},
      {"A4", "bundler: warning: src/A4/qmconfig.ts: the default export is a number, "},
      {"A5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto done = std::find_if(log.begin(), log.end(), [&](const std::string& m) {
      return m.starts_with(std::string("bundler: generated info for ") + c.source + ": ");
    });
    ASSERT_NE(done, log.end()) << r.err;
    // The checks below read the line before this one, so it must not be the first.
    ASSERT_NE(done, log.begin());
    if (*c.warning) {
      EXPECT_THAT(*(done - 1), testing::StartsWith(c.warning));
    } else {
      // For A5 the line before is A4's completion line, which shows that a warning belongs to one
      // source and is not repeated.
      EXPECT_THAT(*(done - 1), testing::Not(HasSubstr("warning")));
    }
  }
  // With every source published there is no closing summary of those left out, so the versioning
  // line is last.
  EXPECT_THAT(log.back(), testing::StartsWith("bundler: generated versioning file: "));
}

TEST_F(Metadata, ASyntaxErrorInOneConfigurationCostsOnlyItsOwnMetadata) {
  Source("A", "export default { name: 'a' };\n");
  // The stray semicolon is at column 27 counted from zero, the place the log has to give below.
  Source("B", "export default { name: 'b' ;\n");
  dir_.Write("src/A/static/x.txt", "x");
  RunResult r = Build();
  ASSERT_EQ(r.status, 1) << r.err;
  // A syntax error is reported in the log alone; the numbered lines are for configurations that
  // could be bundled.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(HasInfo("A"));
  EXPECT_FALSE(HasInfo("B"));
  EXPECT_TRUE(dir_.Exists("bundles/A/static/x.txt"));
  EXPECT_EQ(SourcesJson(), R"([{"id":"A","name":"a"}])");
  // The error is logged with its place, before the pass's own line; the
  // source without a configuration script has no completion line.
  EXPECT_THAT(r.err, testing::ContainsRegex("Expected \"\\}\" but found \";\"\n"
                                            ".* bundler:   at src/B/qmconfig.ts:1:27\n"
                                            ".* bundler: project transpiled: "));
  EXPECT_THAT(r.err, HasSubstr("generated info for A"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("generated info for B")));
}

TEST_F(Metadata, NewerSyntaxIsLoweredAndRealmsAreFresh) {
  Source("A",
         "declare var shared: any;\n"
         "(globalThis as any).shared ?"
         "?= 'A';\n"
         "let x: any = null; x ||= 5; x &&= x + 1;\n"
         "export default { name: 'A', x, shared: (globalThis as any).shared };\n");
  // The assignment only takes effect on an unset global, so B would report 'A' if the two
  // configurations ran in one realm.
  Source("B",
         "(globalThis as any).shared ?"
         "?= 'B';\n"
         "export default { name: 'B', shared: (globalThis as any).shared };\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Info("A"), R"({"name":"A","x":6,"shared":"A","id":"A"})");
  EXPECT_EQ(Info("B"), R"({"name":"B","shared":"B","id":"B"})");
}

TEST_F(Metadata, LogLinesComeInOrderWithDurations) {
  Source("A", "export default { name: 'a' };\n");
  Source("B", "export default { name: 'b' };\n");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0);
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  // A duration is one number with a unit, such as 12.5ms, or minutes followed by seconds, such as
  // 1m2.5s.
  const std::string dur = R"((?:[0-9.]+(?:ns|µs|ms|s)|[0-9]+m[0-9.]+s))";
  std::regex expected(stamp + "bundler: base directory: " + dir_.path() + "\n" + stamp +
                      "bundler: project transpiled: " + dur + "\n" + stamp +
                      "bundler: generated info for A: " + dur + "\n" + stamp +
                      "bundler: generated info for B: " + dur + "\n" + stamp +
                      "bundler: generated versioning file: " + dur + "\n");
  // The match covers all of standard error, so one extra line, a warning for instance, fails the
  // test.
  EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
}

TEST_F(Metadata, TwoBuildsDifferOnlyInBuildTime) {
  Source("A", "export default { name: 'a', list: [1, 2.5, 'x'] };\n");
  ASSERT_EQ(Build().status, 0);
  std::string first = dir_.Read("bundles/versioning.json");
  std::string first_script = dir_.Read("bundles/A/index.js");
  // The second build runs over the first one's output, so this also covers replacing an existing
  // repository.
  ASSERT_EQ(Build().status, 0);
  std::string second = dir_.Read("bundles/versioning.json");
  std::regex time("\"buildTime\":[0-9]+");
  EXPECT_EQ(std::regex_replace(first, time, ""), std::regex_replace(second, time, ""));
  EXPECT_EQ(first_script, dir_.Read("bundles/A/index.js"));
}

TEST_F(Metadata, NoSourcesGiveAnEmptyRepository) {
  // The file is there to create the src folder; lying directly in it, it makes no source.
  dir_.Write("src/.keep", "");
  RunResult r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  // The list must be an empty array, not null or a missing key.
  EXPECT_EQ(SourcesJson(), "[]");
  EXPECT_TRUE(dir_.Exists("bundles/shims.js"));
  EXPECT_TRUE(dir_.Exists("bundles/index.html"));
}

}  // namespace
