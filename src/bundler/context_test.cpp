#include "bundler/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bundler/output_folder.h"
#include "faulty_disk.h"
#include "process.h"
#include "status_matchers.h"

namespace bundler {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::TempDir;

// Reduces entries to their source identifiers, keeping order, so one comparison covers both
// selection and sorting.
std::vector<std::string> Names(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(SourceId(e));
  return names;
}

TEST(Discovery, ByteOrderSkipsHiddenAndIncompleteFolders) {
  TempDir dir;
  for (const char* name : {"alpha", "Beta", ".cache", "a10", "a9", "Zeta"}) {
    dir.Write(std::string("src/") + name + "/main.ts", "");
    dir.Write(std::string("src/") + name + "/qmconfig.ts", "");
  }
  dir.Write("src/OnlyMain/main.ts", "");
  dir.Write("src/OnlyConfig/qmconfig.ts", "");
  dir.Write("src/README.md", "");
  dir.Write("src/FolderMain/qmconfig.ts", "");
  // main.ts is a folder here: discovery asks only whether the path exists, so FolderMain is still
  // expected below.
  std::filesystem::create_directories(dir.path() + "/src/FolderMain/main.ts");

  BundlerConfiguration config;
  // The trailing slash must not show up as a double slash in script_path.
  BundleContext ctx{dir.path() + "/", &config};
  std::vector<SourceEntry> entries;
  ASSERT_THAT(ctx.EntryPoints(&entries), IsOk());
  // Capitals sort before small letters in byte order, and a10 comes before a9 because '1' is less
  // than '9'; numbers are not compared by value.
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"Beta", "FolderMain", "Zeta", "a10", "a9", "alpha"}));
  EXPECT_EQ(entries[0].script_path, dir.path() + "/src/Beta/main.ts");
  EXPECT_EQ(entries[0].output_name, "Beta/index");
}

TEST(Discovery, FollowsALinkedSourceFolder) {
  TempDir dir;
  dir.Write("elsewhere/main.ts", "");
  dir.Write("elsewhere/qmconfig.ts", "");
  std::filesystem::create_directories(dir.path() + "/src");
  // The link is the only entry in src, and both files are reached through it; the source takes the
  // link's name, not that of its target.
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/src/Linked");
  BundlerConfiguration config;
  BundleContext ctx{dir.path(), &config};
  std::vector<SourceEntry> entries;
  ASSERT_THAT(ctx.EntryPoints(&entries), IsOk());
  EXPECT_EQ(Names(entries), std::vector<std::string>{"Linked"});
}

TEST(Discovery, MissingSrcIsAnErrorWithTheSystemText) {
  TempDir dir;
  BundlerConfiguration config;
  BundleContext ctx{dir.path(), &config};
  std::vector<SourceEntry> entries;
  base::Status listed = ctx.EntryPoints(&entries);
  EXPECT_FALSE(listed.ok());
  // The whole message is compared, so neither the path nor the failed call may be put in front of
  // the system's reason.
  EXPECT_EQ(listed.message(), "No such file or directory");
}

TEST(Context, FoldersAreFormedByConcatenationThenCleaned) {
  const struct {
    const char* base;
    const char* folder;
    const char* src;
    const char* bundles;
    // Whether OutputFolderInsideBundles accepts the folder: bundles itself counts as inside, and
    // the cleaned path decides, so a/../b passes while a/../.. does not.
    bool inside;
  } cases[] = {
      {"/p", "", "/p/src", "/p/bundles", true},
      {"/p/", "site", "/p/src", "/p/bundles/site", true},
      {"/p/./x/..", "a/b", "/p/src", "/p/bundles/a/b", true},
      {"", "", "/src", "/bundles", true},
      {"rel", "", "rel/src", "rel/bundles", true},
      {"/p", "..", "/p/src", "/p", false},
      {"/p", "../bundles2", "/p/src", "/p/bundles2", false},
      {"/p", "a/../..", "/p/src", "/p", false},
      {"/p", "a/../b", "/p/src", "/p/bundles/b", true},
      {"/p", "/", "/p/src", "/p/bundles", true},
      {"/p", "my site %v", "/p/src", "/p/bundles/my site %v", true},
  };
  // An empty base gives rooted paths such as /src, since the parts are joined by a slash before
  // cleaning; a relative base stays relative.
  for (const auto& c : cases) {
    BundlerConfiguration config{c.folder};
    BundleContext ctx{c.base, &config};
    EXPECT_EQ(ctx.SrcDir(), c.src) << c.base;
    EXPECT_EQ(ctx.BundlesDir(), c.bundles) << c.base << " " << c.folder;
    EXPECT_EQ(OutputFolderInsideBundles(ctx), c.inside) << c.base << " " << c.folder;
  }
}

// The output folder keeps the previous repository until the staged one takes
// its place whole; what killed builds left beside it goes first, and only
// that: a folder of the user's of a similar name stays.
TEST(Staging, TheNewRepositoryTakesTheOutputFoldersPlaceWhole) {
  TempDir dir;
  dir.Write("bundles/old/stale.js", "x");
  dir.Write("outside.txt", "keep");
  const std::string mark = std::string("/") + kBuildMark;
  dir.Write(".bundles.build/half/index.js", "killed mid-build");
  dir.Write(".bundles.build" + mark, "");
  dir.Write(".bundles.build.retired/B/index.js", "a serve killed while removing it");
  dir.Write(".bundles.build.retired" + mark, "");
  dir.Write(".bundles.previous-build/A/index.js", "the user's");
  dir.Write(".bundles.build.old/A/index.js", "the user's");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() + "/bundles/loop");
  BundlerConfiguration config;
  BundleContext ctx{dir.path(), &config};
  EXPECT_EQ(ctx.StagingDir(), dir.path() + "/.bundles.build");

  // A retired repository being removed on its own thread is left to it.
  ASSERT_THAT(PrepareStaging(ctx, RealDisk(), /*retired_in_use=*/true), IsOk());
  EXPECT_TRUE(dir.Exists(".bundles.build.retired/B/index.js"));
  ASSERT_THAT(PrepareStaging(ctx, RealDisk()), IsOk());
  EXPECT_FALSE(dir.Exists(".bundles.build/half"));
  EXPECT_TRUE(dir.Exists(".bundles.build" + mark));
  EXPECT_FALSE(dir.Exists(".bundles.build.retired"));
  EXPECT_EQ(dir.Read(".bundles.previous-build/A/index.js"), "the user's");
  EXPECT_EQ(dir.Read(".bundles.build.old/A/index.js"), "the user's");
  EXPECT_EQ(dir.Read("bundles/old/stale.js"), "x");
  EXPECT_EQ(dir.Read("bundles/shims.js"), dir.Read(".bundles.build/shims.js"));
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/.bundles.build/shims.js").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  EXPECT_GT(st.st_size, 0);

  dir.Write(".bundles.build/A/index.js", "new");
  ASSERT_THAT(PublishStaging(ctx, RealDisk()), IsOk());
  EXPECT_EQ(dir.Read("bundles/A/index.js"), "new");
  // The mark never reaches the repository; the previous one gets it.
  EXPECT_FALSE(dir.Exists("bundles" + mark));
  EXPECT_TRUE(dir.Exists(".bundles.build" + mark));
  EXPECT_FALSE(dir.Exists("bundles/old"));
  EXPECT_EQ(dir.Read(".bundles.build/old/stale.js"), "x");
  ASSERT_THAT(RemoveStaging(ctx, RealDisk()), IsOk());
  EXPECT_FALSE(dir.Exists(".bundles.build"));
  EXPECT_EQ(dir.Read("outside.txt"), "keep");
  EXPECT_TRUE(dir.Exists("bundles/A/index.js"));

  // In serve the previous repository is moved aside in one step and removed
  // while the next build goes on.
  dir.Write(".bundles.build/B/index.js", "newer");
  ASSERT_THAT(PublishStaging(ctx, RealDisk()), IsOk());
  std::string retired;
  ASSERT_THAT(RetireStaging(ctx, RealDisk(), &retired), IsOk());
  EXPECT_EQ(retired, dir.path() + "/.bundles.build.retired");
  EXPECT_FALSE(dir.Exists(".bundles.build"));
  EXPECT_EQ(dir.Read(".bundles.build.retired/A/index.js"), "new");
  ASSERT_THAT(RemoveRetired(RealDisk(), retired), IsOk());
  EXPECT_FALSE(dir.Exists(".bundles.build.retired"));
  EXPECT_EQ(dir.Read("bundles/B/index.js"), "newer");
  EXPECT_EQ(dir.Read(".bundles.build.old/A/index.js"), "the user's");
}

// The staging folder's name, taken by something the program did not make,
// stops the build with that said: it is never removed.
TEST(Staging, ATakenStagingNameIsLeftAlone) {
  TempDir dir;
  dir.Write(".bundles.build/notes.txt", "the user's");
  BundlerConfiguration config;
  BundleContext ctx{dir.path(), &config};
  EXPECT_THAT(
      PrepareStaging(ctx, RealDisk()),
      FailsWith(
          "mkdir " + dir.path() +
          "/.bundles.build: the name is taken by something this program did not mark as its own"));
  EXPECT_EQ(dir.Read(".bundles.build/notes.txt"), "the user's");
}

// The output folder is judged by where it leads: a link from bundles down to
// it would make a build replace a folder elsewhere. A project reached through
// a link is fine.
TEST(Staging, ALinkOnTheWayToTheOutputFolderIsRefused) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.Write("site/keep.txt", "keep");
  dir.Write("project/bundles/real/x", "");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() + "/project/bundles/ln");
  std::filesystem::create_directory_symlink(dir.path() + "/project", dir.path() + "/via");
  const struct {
    std::string base;
    std::string folder;
    std::string link;  // the link named, or empty when the path is fine
  } cases[] = {
      {dir.path() + "/project", "ln/site", dir.path() + "/project/bundles/ln"},
      {dir.path() + "/project", "ln", dir.path() + "/project/bundles/ln"},
      {dir.path() + "/project", "real/new", ""},
      {dir.path() + "/project", "", ""},
      {dir.path() + "/via", "real", ""},
      {dir.path() + "/missing", "a/b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.folder);
    BundlerConfiguration config{c.folder};
    BundleContext ctx{c.base, &config};
    if (c.link.empty()) {
      EXPECT_THAT(CheckNoLinksToOutput(ctx), IsOk());
    } else {
      EXPECT_THAT(CheckNoLinksToOutput(ctx),
                  FailsWith(c.link + " is a link to " + elsewhere.path()));
    }
  }
  TempDir bundles_linked;
  bundles_linked.Write("src/.keep", "");
  std::filesystem::create_directory_symlink(elsewhere.path(), bundles_linked.path() + "/bundles");
  BundlerConfiguration config;
  BundleContext ctx{bundles_linked.path(), &config};
  EXPECT_THAT(CheckNoLinksToOutput(ctx),
              FailsWith(bundles_linked.path() + "/bundles is a link to " + elsewhere.path()));
  EXPECT_EQ(elsewhere.Read("site/keep.txt"), "keep");
}

TEST(Staging, ANamedFolderNeedsItsParent) {
  TempDir dir;
  BundlerConfiguration config{"site"};
  BundleContext ctx{dir.path(), &config};
  EXPECT_EQ(ctx.StagingDir(), dir.path() + "/bundles/.site.build");
  base::Status staged = PrepareStaging(ctx, RealDisk());
  EXPECT_FALSE(staged.ok());
  EXPECT_EQ(staged.message(), "mkdir " + dir.path() + "/bundles/site: No such file or directory");
  EXPECT_FALSE(dir.Exists("bundles"));
}

// Where the file system can't exchange two names, the publish takes two
// renames; one that fails half-way puts the previous repository back, and
// one whose way back fails too says where it is. Nothing is lost either way.
TEST(Staging, ATwoStepPublishThatFailsKeepsThePreviousRepository) {
  TempDir dir;
  BundlerConfiguration config;
  BundleContext ctx{dir.path(), &config};
  const std::string out = dir.path() + "/bundles";
  const std::string staging = dir.path() + "/.bundles.build";
  const std::string parked = staging + ".old";
  testsupport::FaultyDisk disk;
  ASSERT_THAT(PrepareStaging(ctx, disk), IsOk());
  dir.Write("bundles/A/index.js", "previous");
  dir.Write(".bundles.build/A/index.js", "new");
  disk.error = EINVAL;
  disk.op = "exchange";
  disk.path_holds = staging;

  // The new repository can't be moved in: the previous one is put back.
  struct FailingRename : testsupport::FaultyDisk {
    std::vector<std::string> fail;  // the sources of the renames that fail
    base::Status Rename(const std::string& from, const std::string& to) override {
      for (const std::string& f : fail) {
        if (from == f) return base::Status::PathError("rename", from, EIO);
      }
      return FaultyDisk::Rename(from, to);
    }
  } renames;
  renames.error = EINVAL;
  renames.op = "exchange";
  renames.path_holds = staging;
  renames.fail = {staging};
  EXPECT_THAT(PublishStaging(ctx, renames),
              FailsWith("rename " + staging + ": Input/output error"));
  EXPECT_EQ(dir.Read("bundles/A/index.js"), "previous");
  EXPECT_FALSE(dir.Exists(".bundles.build.old"));

  // ... and when the way back fails too, the line says where it is, and the
  // next build leaves it alone: it was never marked.
  renames.fail = {staging, parked};
  EXPECT_THAT(PublishStaging(ctx, renames),
              FailsWith("; the previous repository is left at " + parked));
  EXPECT_EQ(dir.Read(".bundles.build.old/A/index.js"), "previous");
  EXPECT_FALSE(dir.Exists(".bundles.build.old/" + std::string(kBuildMark)));
  ASSERT_THAT(RemoveStaging(ctx, RealDisk()), IsOk());
  EXPECT_EQ(dir.Read(".bundles.build.old/A/index.js"), "previous");
  std::filesystem::rename(parked, out);

  // Both renames land: published, the previous repository in the staging
  // folder's place, marked as a leftover.
  ASSERT_THAT(PrepareStaging(ctx, disk), IsOk());
  dir.Write(".bundles.build/A/index.js", "new");
  ASSERT_THAT(PublishStaging(ctx, disk), IsOk());
  EXPECT_EQ(dir.Read("bundles/A/index.js"), "new");
  EXPECT_EQ(dir.Read(".bundles.build/A/index.js"), "previous");
  EXPECT_TRUE(dir.Exists(".bundles.build/" + std::string(kBuildMark)));
  EXPECT_FALSE(dir.Exists("bundles/" + std::string(kBuildMark)));
  EXPECT_FALSE(dir.Exists(".bundles.build.old"));
}

}  // namespace
}  // namespace bundler
