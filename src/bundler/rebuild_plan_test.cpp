#include "bundler/rebuild_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

namespace bundler {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kSecond = 1'000'000'000;

// Files and a clock a test sets; a file it never set does not exist.
class FakeFiles : public FileProbe {
 public:
  std::map<std::string, FileStamp> stamps;
  std::map<std::string, uint64_t> digests;
  int64_t now = 1000 * kSecond;

  FileStamp Stamp(const std::string& path, bool) override {
    const auto it = stamps.find(path);
    return it == stamps.end() ? FileStamp{} : it->second;
  }
  std::optional<uint64_t> Digest(const std::string& path) override {
    const auto it = digests.find(path);
    if (it == digests.end()) return std::nullopt;
    return it->second;
  }
  int64_t NowNs() override { return now; }
};

FileStamp File(uint64_t inode, int64_t changed_s, int64_t size = 10) {
  return FileStamp{true, 1, inode, S_IFREG | 0644, size, changed_s * kSecond, changed_s * kSecond};
}
const FileStamp kFolder{true, 0, 0, S_IFDIR, 0, 0, 0};

// Two sources: A reads its main.ts and a shared helper, B its main.ts and a
// package outside src. Built at t=100 s, from files last changed at t=50 s.
struct World {
  BuildRecord record;
  Snapshot now;
  BuildShape shape{"/p/bundles", "/p/src", {"A", "B"}, 2};
  FakeFiles files;

  World() {
    record.out_dir = "/p/bundles";
    record.entry_ids = {"A", "B"};
    record.bundler = now.bundler = "esbuild 1";
    uint64_t inode = 1;
    const auto input = [&](const std::string& path) {
      const uint32_t id = record.paths.Intern(path);
      const FileStamp stamp = File(inode++, 50);
      record.inputs[id] = InputRecord{stamp, inode * 7, true};
      files.stamps[path] = stamp;
      files.digests[path] = inode * 7;
      return id;
    };
    const auto script = [&](const std::string& output, std::vector<uint32_t> inputs) {
      const FileStamp stamp = File(inode++, 100);
      files.stamps["/p/bundles/" + output] = stamp;
      return SourceScript{{output}, {stamp}, std::move(inputs)};
    };
    record.scripts.push_back(
        script("A/index.js", {input("/p/src/A/main.ts"), input("/p/src/shared/util.ts")}));
    record.scripts.push_back(
        script("B/index.js", {input("/p/src/B/main.ts"), input("/p/node_modules/x/index.js")}));
    for (const char* folder : {"A", "B", "shared"}) record.tree[folder] = kFolder;
    for (const char* file : {"A/main.ts", "A/qmconfig.ts", "B/main.ts", "B/qmconfig.ts",
                             "shared/util.ts", "shared/notes.md", "shared/data.json"}) {
      record.tree[file] = File(inode++, 50);
    }
    record.tree["A/main.ts"] = files.stamps["/p/src/A/main.ts"];
    record.top["/p/package.json"] = File(inode++, 50);
    record.settings["/p/tsconfig.json"] = FileStamp{};
    now.taken_ns = files.now = 100 * kSecond;
    now.tree = record.tree;
    now.top = record.top;
  }
  // A save of `path` at t=90 s with other bytes.
  void Save(const std::string& path, uint64_t digest = 999) {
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
      {"a_file_added_below_src", [](World& w) { w.now.tree["A/extra.ts"] = File(70, 90); },
       "a file was added to or removed from src"},
      {"a_file_renamed_below_src",
       [](World& w) {
         w.now.tree.erase("shared/notes.md");
         w.now.tree["shared/notes.txt"] = File(70, 90);
       },
       "a file was added to or removed from src"},
      {"a_file_became_a_folder", [](World& w) { w.now.tree["shared/notes.md"] = kFolder; },
       "a file was added to or removed from src"},
      {"an_unread_settings_file_below_src_changed",
       [](World& w) { w.now.tree["shared/data.json"] = File(70, 90); },
       "a settings file below src changed"},
      {"an_unread_other_file_below_src_changed",
       [](World& w) { w.now.tree["shared/notes.md"] = File(70, 90); },
       "",
       {true, true}},
      {"a_settings_file_appeared",
       [](World& w) { w.files.stamps["/p/tsconfig.json"] = File(70, 90); },
       "a settings file changed"},
      // The inputs.
      {"a_package_outside_src_changed", [](World& w) { w.Save("/p/node_modules/x/index.js"); },
       "a file outside src changed"},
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
       [](World& w) { w.record.inputs.at(*w.record.paths.Find("/p/src/B/main.ts")).known = false; },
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
         w.Save("/p/src/A/main.ts");
         w.Save("/p/src/B/main.ts");
       },
       "no script can be carried"},
  };
}

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanRebuildTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanRebuildTest, DecidesWhatToCarry) {
  const PlanCase& c = GetParam();
  World world;
  if (c.change) c.change(world);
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
  const uint32_t id = *world.record.paths.Find(path);
  world.Save(path, world.files.digests[path]);
  RebuildPlan plan = PlanRebuild(&world.record, world.now, world.shape, world.files);
  ASSERT_EQ(plan.restamped.size(), 1u);
  EXPECT_EQ(plan.restamped[0].first, id);
  EXPECT_EQ(plan.restamped[0].second, world.files.stamps[path]);

  world.files.now = 90 * kSecond + 10'000'000;  // a moment after the save
  EXPECT_THAT(PlanRebuild(&world.record, world.now, world.shape, world.files).restamped, IsEmpty());
}

}  // namespace
}  // namespace bundler
