#include "bundler/rebuild_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "fake_files.h"

namespace bundler {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::Entry;
using testsupport::FakeFiles;

constexpr int64_t kSecond = 1'000'000'000;

base::ContentDigest DigestOf(uint64_t n) { return base::DigestOfBytes(std::to_string(n)); }

FileStamp File(uint64_t inode, int64_t changed_s, int64_t size = 10) {
  return FileStamp{true, 1, inode, S_IFREG | 0644, size, changed_s * kSecond, changed_s * kSecond};
}

// Two sources: A reads its main.ts and a shared helper, B its main.ts and a
// package outside src. Built at t=100 s, from files and folders last changed
// at t=50 s. The folders below src and those above the project are listed
// before each build (the snapshot); the others by their stamps.
struct World {
  BuildRecord record;
  Snapshot now;
  BuildShape shape{"/p/bundles", {"A", "B"}, 2};
  FakeFiles files;
  std::vector<std::string> snapshot_folders = {"/p/src",        "/p/src/A", "/p/src/B",
                                               "/p/src/shared", "/p",       "/"};

  World() {
    record.out_dir = "/p/bundles";
    record.entry_ids = {"A", "B"};
    record.bundler = now.bundler = "esbuild 1";
    uint64_t inode = 1;
    const auto input = [&](const std::string& path) {
      const uint32_t id = record.paths.Intern(path);
      const FileStamp stamp = File(inode++, 50);
      record.inputs[id] = InputRecord{stamp, DigestOf(inode * 7), true};
      files.stamps[path] = stamp;
      files.digests[path] = DigestOf(inode * 7);
      return id;
    };
    const auto folder = [&](const std::string& path, std::vector<FolderEntry> entries) {
      files.listings[path] = std::move(entries);
      files.stamps[path] =
          FileStamp{true, 1, inode++, S_IFDIR | 0755, 4096, 50 * kSecond, 50 * kSecond};
      FolderRecord listed = RecordListing(files.listings[path], path);
      listed.stamp = files.stamps[path];
      listed.listed_ns = 100 * kSecond;
      const uint32_t id = record.paths.Intern(path);
      record.folders[id] = listed;
      return id;
    };
    const EntryKind kFolder = EntryKind::kFolder;
    const uint32_t root = folder("/", {Entry("p", kFolder), Entry("tmp", kFolder)});
    const uint32_t project =
        folder("/p", {Entry("bundles", kFolder), Entry("node_modules", kFolder),
                      Entry("package.json"), Entry("src", kFolder), Entry("notes.md")});
    const uint32_t modules = folder("/p/node_modules", {Entry("x", kFolder)});
    const uint32_t package =
        folder("/p/node_modules/x", {Entry("index.js"), Entry("package.json")});
    const uint32_t src =
        folder("/p/src", {Entry("A", kFolder), Entry("B", kFolder), Entry("shared", kFolder)});
    const uint32_t a = folder("/p/src/A", {Entry("main.ts"), Entry("qmconfig.ts")});
    const uint32_t b = folder("/p/src/B", {Entry("main.ts"), Entry("qmconfig.ts")});
    const uint32_t shared =
        folder("/p/src/shared", {Entry("data.json"), Entry("notes.md"), Entry("util.ts")});
    const auto script = [&](const std::string& output, std::vector<uint32_t> inputs,
                            std::vector<uint32_t> folders, std::vector<uint32_t> above) {
      const FileStamp stamp = File(inode++, 100);
      files.stamps["/p/bundles/" + output] = stamp;
      files.digests["/p/bundles/" + output] = DigestOf(stamp.inode);
      return SourceScript{true,
                          {output},
                          {stamp},
                          std::move(inputs),
                          std::move(folders),
                          std::move(above),
                          {DigestOf(stamp.inode)}};
    };
    record.scripts.push_back(script("A/index.js",
                                    {input("/p/src/A/main.ts"), input("/p/src/shared/util.ts")},
                                    {a, shared, modules, package}, {src, project, root}));
    record.scripts.push_back(
        script("B/index.js", {input("/p/src/B/main.ts"), input("/p/node_modules/x/index.js")},
               {b, modules, package}, {src, project, root, modules}));
    // The configurations: A's reads its own file, B's a shared one too.
    const uint32_t config_a = input("/p/src/A/qmconfig.ts");
    const uint32_t config_b = input("/p/src/B/qmconfig.ts");
    const uint32_t meta = input("/p/src/shared/meta.ts");
    record.configs.push_back(
        SourceConfig{SourceScript{true, {}, {}, {config_a}, {a}, {src, project, root}, {}},
                     std::string(R"({"name":"A"})")});
    record.configs.push_back(SourceConfig{
        SourceScript{true, {}, {}, {config_b, meta}, {b, shared}, {src, project, root}, {}},
        std::string(R"({"name":"B"})")});
    record.top["/p/package.json"] = File(inode++, 50);
    record.settings["/p/tsconfig.json"] = FileStamp{};
    now.taken_ns = files.now = 100 * kSecond;
    now.top = record.top;
  }

  // What the build about to start lists before the bundler runs.
  void TakeSnapshot() {
    now.folders.clear();
    for (const std::string& path : snapshot_folders) {
      const auto it = files.listings.find(path);
      now.folders[path] = RecordListing(
          it == files.listings.end() ? std::nullopt : std::optional(it->second), path);
    }
  }

  // Adds an entry to a folder's listing, or changes it, at t=90 s.
  void Put(const std::string& folder, FolderEntry entry) {
    files.Put(folder, std::move(entry), 90 * kSecond);
  }

  // A save of `path` at t=90 s with other bytes.
  void Save(const std::string& path, base::ContentDigest digest = DigestOf(999)) {
    files.stamps[path] = File(files.stamps[path].inode, 90, 11);
    files.digests[path] = digest;
  }
};

struct PlanCase {
  const char* name;
  std::function<void(World&)> change;
  std::string full;              // the reason, for a full build
  std::vector<bool> carry = {};  // otherwise
};

std::vector<PlanCase> PlanCases() {
  const EntryKind kFolder = EntryKind::kFolder;
  const EntryKind kLink = EntryKind::kLink;
  return {
      {"nothing_changed", [](World&) {}, "", {true, true}},
      // What the previous build was.
      {"no_previous_build", nullptr, "no previous build to carry from"},
      {"a_source_refused_or_accepted", [](World& w) { w.shape.buildable = 1; },
       "the buildable sources changed"},
      {"another_output_folder", [](World& w) { w.shape.out_dir = "/p/bundles/site"; },
       "another output folder"},
      {"a_source_added",
       [](World& w) {
         w.shape.entry_ids = {"A", "C"};
       },
       "the sources changed"},
      {"an_incomplete_listing", [](World& w) { w.now.complete = false; },
       "the project could not be listed"},
      {"another_bundler", [](World& w) { w.now.bundler = "esbuild 2"; }, "another bundler"},
      // What the bundler could read besides the inputs.
      {"a_top_file_changed", [](World& w) { w.now.top["/p/package.json"] = File(77, 90); },
       "a file at the top of the project changed"},
      {"a_settings_file_appeared",
       [](World& w) { w.files.stamps["/p/tsconfig.json"] = File(70, 90); },
       "a settings file changed"},
      {"a_link_below_src_added_or_repointed", [](World& w) { w.now.links["A/lib"] = "../shared"; },
       "a link below src changed"},
      {"a_folder_the_settings_resolve_in_changed",
       [](World& w) {
         w.record.resolver_folders.push_back(w.record.paths.Intern("/p/src/shared"));
         w.Put("/p/src/shared", Entry("more.ts"));
       },
       "a folder the settings resolve imports in changed"},
      // How imports resolve: the folders' listings.
      {"a_module_added_beside_an_input",
       [](World& w) { w.Put("/p/src/shared", Entry("util.js")); },
       "",
       {false, true}},
      {"a_folder_added_beside_an_input",
       [kFolder](World& w) { w.Put("/p/src/B", Entry("util", kFolder)); },
       "",
       {true, false}},
      // Found by its exact name before any with an extension: any name may
      // be one an import gives.
      {"a_file_of_any_name_added_beside_an_input",
       [](World& w) { w.Put("/p/src/A", Entry("main")); },
       "",
       {false, true}},
      {"a_nearer_node_modules_shadows_a_package",
       [kFolder](World& w) { w.Put("/p/src", Entry("node_modules", kFolder)); },
       "nothing can be carried"},
      {"a_package_relinked",
       [kLink](World& w) { w.Put("/p/node_modules", Entry("x", kLink, "../../dev/x")); },
       "",
       {false, false}},
      {"a_file_added_in_a_package",
       [](World& w) { w.Put("/p/node_modules/x", Entry("index.ts")); },
       "",
       {false, false}},
      {"a_file_added_above_the_sources",
       [](World& w) { w.Put("/p", Entry("todo.ts")); },
       "",
       {true, true}},
      {"a_folder_that_can_no_longer_be_listed",
       [](World& w) { w.files.listings.erase("/p/src/B"); },
       "",
       {true, false}},
      {"a_folder_not_known_last_time",
       [](World& w) { w.record.folders.at(w.record.paths.Intern("/p/src/shared")).known = false; },
       "",
       {false, true}},
      // The inputs.
      {"a_package_file_changed",
       [](World& w) { w.Save("/p/node_modules/x/index.js"); },
       "",
       {true, false}},
      {"its_own_file_changed", [](World& w) { w.Save("/p/src/A/main.ts"); }, "", {false, true}},
      {"a_shared_helper_changed",
       [](World& w) { w.Save("/p/src/shared/util.ts"); },
       "",
       {false, true}},
      {"an_input_removed",
       [](World& w) { w.files.stamps.erase("/p/src/B/main.ts"); },
       "",
       {true, false}},
      {"an_input_not_known_last_time",
       [](World& w) {
         w.record.inputs.at(w.record.paths.Intern("/p/src/B/main.ts")).known = false;
       },
       "",
       {true, false}},
      {"an_input_rewritten_with_the_same_bytes",
       [](World& w) { w.Save("/p/src/B/main.ts", w.files.digests["/p/src/B/main.ts"]); },
       "",
       {true, true}},
      {"an_input_that_can_no_longer_be_read",
       [](World& w) {
         w.Save("/p/src/B/main.ts");
         w.files.digests.erase("/p/src/B/main.ts");
       },
       "",
       {true, false}},
      // The outputs.
      {"an_output_changed",
       [](World& w) { w.files.stamps["/p/bundles/A/index.js"] = File(80, 95); },
       "",
       {false, true}},
      {"an_output_removed",
       [](World& w) { w.files.stamps.erase("/p/bundles/B/index.js"); },
       "",
       {true, false}},
      {"nothing_left_to_carry",
       [](World& w) {
         for (const char* file : {"A/main.ts", "B/main.ts", "A/qmconfig.ts", "B/qmconfig.ts"}) {
           w.Save(std::string("/p/src/") + file);
         }
       },
       "nothing can be carried"},
  };
}

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanRebuildTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanRebuildTest, DecidesWhatToCarry) {
  const PlanCase& c = GetParam();
  World world;
  if (c.change) c.change(world);
  world.TakeSnapshot();
  RebuildPlan plan =
      PlanRebuild(c.change ? &world.record : nullptr, world.now, world.shape, world.files);
  EXPECT_EQ(plan.full, c.full);
  if (c.full.empty()) {
    EXPECT_EQ(plan.carry, c.carry);
  }
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, PlanRebuildTest, testing::ValuesIn(PlanCases()),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           return info.param.name;
                         });

// A file saved again with the bytes it had is carried; its new stamp stands
// for the recorded digest only once the clock has moved clearly past it.
TEST(PlanRebuild, ASaveWithTheSameBytesIsRestampedOnceSettled) {
  World world;
  const std::string path = "/p/src/B/main.ts";
  const uint32_t id = world.record.paths.Intern(path);
  world.Save(path, world.files.digests[path]);
  world.TakeSnapshot();
  RebuildPlan plan = PlanRebuild(&world.record, world.now, world.shape, world.files);
  ASSERT_EQ(plan.restamped.size(), 1u);
  EXPECT_EQ(plan.restamped[0].first, id);
  EXPECT_EQ(plan.restamped[0].second, world.files.stamps[path]);

  world.files.now = 90 * kSecond + 10'000'000;  // a moment after the save
  EXPECT_THAT(PlanRebuild(&world.record, world.now, world.shape, world.files).restamped, IsEmpty());
}

// Scripts and metadata are carried each on its own: a configuration's edit
// leaves every script carried, a script's its source's metadata; a script
// the previous build could not write is bundled again whatever changed, and
// metadata it did not give is evaluated again.
TEST(PlanRebuild, CarriesScriptsAndMetadataEachOnItsOwn) {
  const std::string unchanged;
  struct Case {
    const char* name;
    std::function<void(World&)> change;
    std::vector<bool> carry;
    std::vector<bool> carry_config;
    std::vector<std::string> why_script;  // as QM_EXPLAIN shows it
  } cases[] = {
      {"nothing changed", [](World&) {}, {true, true}, {true, true}, {unchanged, unchanged}},
      {"a configuration",
       [](World& w) { w.Save("/p/src/A/qmconfig.ts"); },
       {true, true},
       {false, true},
       {unchanged, unchanged}},
      {"a file only a configuration reads",
       [](World& w) { w.Save("/p/src/shared/meta.ts"); },
       {true, true},
       {true, false},
       {unchanged, unchanged}},
      {"a script",
       [](World& w) { w.Save("/p/src/A/main.ts"); },
       {false, true},
       {true, true},
       {"/p/src/A/main.ts changed", unchanged}},
      {"a script's file the last build could not vouch for",
       [](World& w) {
         w.record.inputs.at(w.record.paths.Intern("/p/src/A/main.ts")).known = false;
       },
       {false, true},
       {true, true},
       {"/p/src/A/main.ts was not vouched for by the last build (saved just before it, or "
        "unreadable)",
        unchanged}},
      {"a script not written last time",
       [](World& w) { w.record.scripts[1].written = false; },
       {true, false},
       {true, true},
       {unchanged, "the last build left it without its script"}},
      {"metadata not given last time",
       [](World& w) { w.record.configs[0].metadata.reset(); },
       {true, true},
       {false, true},
       {unchanged, unchanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    c.change(world);
    world.TakeSnapshot();
    const RebuildPlan plan = PlanRebuild(&world.record, world.now, world.shape, world.files);
    EXPECT_EQ(plan.full, "");
    EXPECT_EQ(plan.carry, c.carry);
    EXPECT_EQ(plan.carry_config, c.carry_config);
    EXPECT_EQ(plan.why_script, c.why_script);
  }
}

// A folder is listed again unless its stamp is the one recorded and had
// settled when it was listed: a change a moment after that listing could
// have left the same stamp. A listing taken again that shows the resolver
// nothing new carries the scripts, and is kept for the next record.
TEST(PlanRebuild, ListsAgainTheFoldersItsStampsCantVouchFor) {
  const int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    int64_t changed_ns;
    int64_t listed_ns;  // when the previous build listed it
    bool moved;         // its stamp moved since
    bool listed_again;
  } cases[] = {
      {"settled when listed", 50 * kSecond, 100 * kSecond, false, false},
      {"its stamp moved", 50 * kSecond, 100 * kSecond, true, true},
      {"changed a moment before its listing", 50 * kSecond + 500 * kMs, 50 * kSecond + 530 * kMs,
       false, true},
      {"changed 100 ms before its listing", 50 * kSecond + 500 * kMs, 50 * kSecond + 600 * kMs,
       false, false},
      {"whole seconds, changed one before its listing", 50 * kSecond, 51 * kSecond, false, true},
      {"whole seconds, changed three before its listing", 50 * kSecond, 53 * kSecond, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    const std::string path = "/p/node_modules";
    FolderRecord& record = world.record.folders.at(world.record.paths.Intern(path));
    record.stamp.changed_ns = record.stamp.modified_ns = c.changed_ns;
    record.listed_ns = c.listed_ns;
    world.files.stamps[path] = record.stamp;
    // Written to and back: the same entries.
    if (c.moved) world.files.stamps[path].changed_ns += kSecond;
    world.TakeSnapshot();
    world.files.listed.clear();
    const RebuildPlan plan = PlanRebuild(&world.record, world.now, world.shape, world.files);
    EXPECT_EQ(plan.carry, (std::vector<bool>{true, true}));
    if (c.listed_again) {
      EXPECT_THAT(world.files.listed, ElementsAre(path));
      ASSERT_EQ(plan.listed.size(), 1u);
      EXPECT_EQ(world.record.paths.Path(plan.listed[0].first), path);
    } else {
      EXPECT_THAT(world.files.listed, IsEmpty());
      EXPECT_THAT(plan.listed, IsEmpty());
    }
  }
}

// Whether a stamp can vouch for a file from a moment on: a fine one once the
// kernel's clock has ticked past it, a whole-second one (a file system that
// keeps no more) only two seconds later.
TEST(Settled, WaitsOutTheStampsGranularity) {
  const auto stamp = [](int64_t ns) { return FileStamp{true, 1, 1, S_IFREG, 1, ns, ns}; };
  struct Case {
    int64_t changed_ns;
    int64_t since_ns;
    bool settled;
  } cases[] = {
      {10 * kSecond + 123'456'789, 10 * kSecond + 150'000'000, false},
      {10 * kSecond + 123'456'789, 10 * kSecond + 200'000'000, true},
      {10 * kSecond, 10 * kSecond + 900'000'000, false},
      {10 * kSecond, 11 * kSecond + 900'000'000, false},
      {10 * kSecond, 12 * kSecond + 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Settled(stamp(c.changed_ns), c.since_ns), c.settled)
        << c.changed_ns << " at " << c.since_ns;
  }
  EXPECT_FALSE(Settled(FileStamp{}, 100 * kSecond));
}

}  // namespace
}  // namespace bundler
