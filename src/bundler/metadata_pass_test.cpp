// The metadata pass's bundler run goes on beside the script pass, on the same
// bundler service. These tests run the built program with a bundler binary
// that misbehaves, from a copy of the program's installed layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/path.h"
#include "bundler/config_scripts.h"
#include "esbuild/client.h"
#include "esbuild/packet.h"
#include "process.h"

namespace bundler {
namespace {

using testing::HasSubstr;
using testsupport::ProgramPath;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;

// bin/quillmere-cli and libexec/quillmere-cli/esbuild, where the bundler is a
// script that answers the build's check of it, then dies a moment after the
// first build request arrives (time enough for a second request to arrive
// too) and hands every later start to the real binary.
class InstallWithFlakyBundler {
 public:
  InstallWithFlakyBundler() {
    const std::string real =
        base::JoinPath({base::DirName(ProgramPath()), "..", "libexec", "quillmere-cli", "esbuild"});
    dir_.Write("bin/quillmere-cli", ReadFile(ProgramPath()));
    ::chmod(program().c_str(), 0755);
    const std::string version = esbuild::PinnedVersion();
    dir_.Write("frame.bin",
               std::string(1, static_cast<char>(version.size())) + std::string(3, '\0') + version);
    // The check is the first request: formatting no messages.
    const std::string probe = esbuild::EncodePacket(
        {0, true,
         esbuild::Value::Map({{"command", esbuild::Value::String("format-msgs")},
                              {"messages", esbuild::Value::Array({})},
                              {"isWarning", esbuild::Value::Bool(false)}})});
    dir_.Write("answer.bin", esbuild::EncodePacket({0, false, esbuild::Value::Map({})}));
    const std::string d = dir_.path();
    dir_.Write("libexec/quillmere-cli/esbuild",
               "#!/bin/sh\n"
               "if [ ! -e '" +
                   d +
                   "/died' ]; then\n"
                   "  : > '" +
                   d +
                   "/died'\n"
                   "  cat '" +
                   d +
                   "/frame.bin'\n"
                   "  head -c " +
                   std::to_string(probe.size()) +
                   " >/dev/null\n"
                   "  cat '" +
                   d +
                   "/answer.bin'\n"
                   "  head -c 1 >/dev/null\n"
                   "  sleep 1\n"
                   "  exit 3\n"
                   "fi\n"
                   "exec '" +
                   real + "' \"$@\"\n");
    ::chmod((d + "/libexec/quillmere-cli/esbuild").c_str(), 0755);
  }
  std::string program() const { return dir_.path() + "/bin/quillmere-cli"; }
  bool died() const { return dir_.Exists("died"); }

 private:
  TempDir dir_;
};

// Run one after the other, the configuration run would get a fresh service
// after a failed script pass; run side by side, it must not lose that.
TEST(MetadataPass, AServiceThatDiesUnderEitherRunPublishesOnlyAWholeBuild) {
  InstallWithFlakyBundler install;
  TempDir project;
  project.LinkNodeModules();
  for (const std::string name : {"Alpha", "Beta"}) {
    project.Write("src/" + name + "/main.ts", "export const size = Buffer.from('ab').length;\n");
    project.Write("src/" + name + "/qmconfig.ts", "export default { name: '" + name + "' };\n");
  }
  project.Write("src/Alpha/static/icon.svg", "<svg/>");

  RunResult r = testsupport::Run(install.program(), {"bundle", "--cwd", project.path()});
  EXPECT_TRUE(install.died());
  EXPECT_EQ(r.out, "");
  // A script pass that lost its bundler leaves sources without scripts
  // that are no mistake of theirs: nothing is published. A configuration
  // run that lost it is made again on a fresh one, and the build is whole.
  const bool scripts_failed = r.err.find("esbuild stopped before it answered") != std::string::npos;
  EXPECT_EQ(r.status, scripts_failed ? 1 : 0) << r.err;
  if (scripts_failed) {
    EXPECT_THAT(r.err, HasSubstr("bundler: nothing was published, " + project.path() +
                                 "/bundles is left as it was: "));
    EXPECT_FALSE(project.Exists("bundles/versioning.json")) << r.err;
    EXPECT_FALSE(project.Exists(".bundles.build")) << r.err;
    return;
  }
  EXPECT_THAT(r.err, HasSubstr("bundler: generated info for Alpha: "));
  EXPECT_THAT(r.err, HasSubstr("bundler: generated info for Beta: "));
  EXPECT_TRUE(project.Exists("bundles/Beta/index.js")) << r.err;
  EXPECT_TRUE(project.Exists("bundles/Alpha/static/icon.svg")) << r.err;
  EXPECT_THAT(
      project.Read("bundles/versioning.json"),
      HasSubstr(R"("sources":[{"id":"Alpha","name":"Alpha"},{"id":"Beta","name":"Beta"}]})"));
}

// The output folder holds the published repository throughout a build, so
// a configuration that reads a file in it reads that (never a half-written
// one): nothing on a first build, the last build's afterwards.
TEST(MetadataPass, AConfigurationThatReadsTheOutputFolderReadsThePublishedRepository) {
  TempDir project;
  project.LinkNodeModules();
  project.Write("src/A/main.ts", "export const a = 1;\n");
  project.Write("src/A/qmconfig.ts",
                "import '../../bundles/B/index.js';\nexport default { name: 'A' };\n");
  project.Write("src/B/main.ts", "export const b = Buffer.from('b').length;\n");
  project.Write("src/B/qmconfig.ts", "export default { name: 'B' };\n");
  RunResult first = testsupport::Run(ProgramPath(), {"bundle", "--cwd", project.path()});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_THAT(first.err, HasSubstr("Could not resolve \"../../bundles/B/index.js\""));
  EXPECT_THAT(project.Read("bundles/versioning.json"),
              HasSubstr(R"("sources":[{"id":"B","name":"B"}]})"));
  RunResult second = testsupport::Run(ProgramPath(), {"bundle", "--cwd", project.path()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(project.Read("bundles/A/info.json"), R"({"name":"A","id":"A"})");
  EXPECT_THAT(project.Read("bundles/versioning.json"),
              HasSubstr(R"("sources":[{"id":"A","name":"A"},{"id":"B","name":"B"}]})"));
}

}  // namespace
}  // namespace bundler
