#include "bundler/isolation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fake_backend.h"

namespace bundler {
namespace {

using testing::ElementsAre;
using testsupport::FakeBackend;

// Five entries A..E of one batch, in memory (nothing is written), each
// module reading what the case says.
struct IsolationCase {
  const char* name;
  std::function<void(FakeBackend&)> mistake;
  std::vector<bool> built;
  size_t runs;  // how many bundler runs it took, the first included
};

BundlerError At(std::string file) { return {"broken", Location{std::move(file), 1, 2}}; }

std::string Input(char id) { return std::string("/p/src/") + id + "/qmconfig.ts"; }

// A shared helper with a syntax error, read by the entries named.
std::function<void(FakeBackend&)> BrokenHelperReadBy(std::string ids) {
  return [ids](FakeBackend& b) {
    for (char id : ids) {
      b.modules[Input(id)].inputs = {"/p/src/lib/h.ts"};
      b.modules[Input(id)].errors = {At("src/lib/h.ts")};
    }
  };
}

std::vector<IsolationCase> Cases() {
  return {
      {"no_mistake", [](FakeBackend&) {}, {true, true, true, true, true}, 1},
      // The error lies in C's folder: the others run once more without C,
      // C alone.
      {"own_file",
       [](FakeBackend& b) { b.modules[Input('C')].errors = {At("src/C/qmconfig.ts")}; },
       {true, true, false, true, true},
       3},
      // A shared file that B and D read: one run leaving it out tells
      // which, the others run once more.
      {"shared_file_two_read", BrokenHelperReadBy("BD"), {true, false, true, false, true}, 3},
      // Read by all: nothing more to run after that first look.
      {"shared_file_all_read", BrokenHelperReadBy("ABCDE"), {false, false, false, false, false}, 2},
      // The injected module is read by every output.
      {"injected_module",
       [](FakeBackend& b) {
         for (char id : {'A', 'B', 'C', 'D', 'E'})
           b.modules[Input(id)].errors = {At("out/shims.js")};
       },
       {false, false, false, false, false},
       1},
      // Without a place, the batch is halved until the error is found.
      {"no_place",
       [](FakeBackend& b) {
         b.modules[Input('E')].errors = {{"broken", std::nullopt}};
       },
       {true, true, true, true, false},
       7},
  };
}

void PrintTo(const IsolationCase& c, std::ostream* out) { *out << c.name; }

class IsolationTest : public testing::TestWithParam<IsolationCase> {};

TEST_P(IsolationTest, FindsTheEntriesItsErrorsBelongTo) {
  const IsolationCase& c = GetParam();
  FakeBackend backend;
  c.mistake(backend);
  RunRequest request;
  request.kind = RunKind::kConfigs;
  request.working_dir = "/p";
  request.out_dir = "/p/out";
  request.inject = "/p/out/shims.js";
  for (char id : {'A', 'B', 'C', 'D', 'E'}) {
    request.entries.push_back({Input(id), std::string(1, id) + "/qmconfig"});
  }
  IsolatedBatch batch = RunIsolated(backend, request);
  EXPECT_EQ(batch.built, c.built);
  EXPECT_EQ(backend.Runs().size(), c.runs);
  EXPECT_FALSE(batch.bundler_failed);
  for (size_t i = 0; i < c.built.size(); ++i) {
    EXPECT_EQ(batch.outputs[i].code.empty(), !c.built[i]) << i;
  }
  // What is reported is the first run's errors alone.
  const size_t broken = std::count(c.built.begin(), c.built.end(), false);
  EXPECT_EQ(batch.errors.size(), c.name == std::string("injected_module") ? 5u : broken);
}

INSTANTIATE_TEST_SUITE_P(Narrowing, IsolationTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<IsolationCase>& info) {
                           return info.param.name;
                         });

// A bundler lost while narrowing leaves the rest unbuilt and says so.
TEST(Isolation, ABundlerLostWhileNarrowingIsReported) {
  struct DiesAfterFirst : FakeBackend {
    RunResult Run(const RunRequest& request) override {
      if (++calls > 1) dies_with = "esbuild stopped answering";
      return FakeBackend::Run(request);
    }
    int calls = 0;
  } backend;
  backend.modules["/p/src/B/main.ts"].errors = {At("src/B/main.ts")};
  RunRequest request;
  request.working_dir = "/p";
  request.out_dir = "/p/out";
  request.entries = {{"/p/src/A/main.ts", "A/index"}, {"/p/src/B/main.ts", "B/index"}};
  IsolatedBatch batch = RunIsolated(backend, request);
  EXPECT_FALSE(batch.bundler_failed);
  EXPECT_EQ(batch.lost.message(), "esbuild stopped answering");
  EXPECT_THAT(batch.built, ElementsAre(false, false));
  EXPECT_EQ(batch.errors.size(), 1u);
}

}  // namespace
}  // namespace bundler
