#include "esbuild_backend/build_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "esbuild_backend/esbuild_backend.h"
#include "esbuild_backend/messages.h"

namespace esbuild_backend {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

std::vector<std::string> Paths(const bundler::PathTable& table, const std::vector<uint32_t>& ids) {
  std::vector<std::string> paths;
  for (uint32_t id : ids) paths.push_back(table.Path(id));
  return paths;
}

// Two sources of one run: A imports a helper that adds no byte to the bundle
// (it is still one of A's inputs, through the import graph) and a style
// sheet (a second output in A's folder); B reaches a module a package's
// settings disable, which is no file.
constexpr char kMetafile[] = R"({
  "inputs": {
    "src/A/main.ts": {"bytes": 1, "imports": [
      {"path": "src/shared/types.ts", "kind": "import-statement"},
      {"path": "src/A/x.css", "kind": "import-statement"},
      {"path": "https://cdn/x.js", "kind": "import-statement", "external": true}]},
    "src/shared/types.ts": {"bytes": 1, "imports": []},
    "src/A/x.css": {"bytes": 1, "imports": []},
    "src/B/main.ts": {"bytes": 1, "imports": [{"path": "node_modules/p/index.js", "kind": "import-statement"}]},
    "node_modules/p/index.js": {"bytes": 1, "imports": [{"path": "(disabled):node_modules/p/fs", "kind": "require-call"}]},
    "out/shims.js": {"bytes": 1, "imports": []}
  },
  "outputs": {
    "out/A/index.js": {"entryPoint": "src/A/main.ts", "inputs": {"src/A/main.ts": {}, "out/shims.js": {}}},
    "out/A/index.css": {"inputs": {"src/A/x.css": {}}},
    "out/B/index.js": {"entryPoint": "src/B/main.ts", "inputs": {"src/B/main.ts": {}, "node_modules/p/index.js": {}, "out/shims.js": {}}}
  }
})";

TEST(ScriptGraph, EachSourceGetsItsOutputsAndEveryFileItsBundleRead) {
  bundler::PathTable table;
  auto scripts = ReadScriptGraph(kMetafile, "/p", "/p/out", {"A", "B"}, table);
  ASSERT_TRUE(scripts);
  ASSERT_EQ(scripts->size(), 2u);
  EXPECT_THAT((*scripts)[0].outputs,
              UnorderedElementsAre("/p/out/A/index.js", "/p/out/A/index.css"));
  EXPECT_THAT(Paths(table, (*scripts)[0].inputs),
              UnorderedElementsAre("/p/src/A/main.ts", "/p/src/shared/types.ts", "/p/src/A/x.css",
                                   "/p/out/shims.js"));
  EXPECT_THAT((*scripts)[1].outputs, ElementsAre("/p/out/B/index.js"));
  EXPECT_THAT(
      Paths(table, (*scripts)[1].inputs),
      UnorderedElementsAre("/p/src/B/main.ts", "/p/node_modules/p/index.js", "/p/out/shims.js"));
  // Shared files are stored once.
  EXPECT_EQ(table.size(), 6u);
}

TEST(ScriptGraph, WhatCanNotBePairedWithASourceGivesNothing) {
  bundler::PathTable table;
  for (const char* metafile : {"", "[]", R"({"inputs": {}, "outputs": {"out/Z/index.js": {}}})",
                               R"({"inputs": {}, "outputs": {"elsewhere/A/index.js": {}}})",
                               R"({"inputs": {}, "outputs": {"out/loose.js": {}}})"}) {
    EXPECT_FALSE(ReadScriptGraph(metafile, "/p", "/p/out", {"A"}, table)) << metafile;
  }
}

bundler::BundlerError At(std::string text, std::string file, uint32_t line, uint32_t column) {
  return {std::move(text), bundler::Location{std::move(file), line, column}};
}

// Batches' errors come out as one run gives them: placeless ones first, then
// by file, line, column and text, each exact repeat once.
TEST(MergeBatchErrors, SortsLikeTheBundlerAndDropsRepeats) {
  std::vector<bundler::BundlerError> batches = {
      At("Unexpected \";\"", "src/B/main.ts", 2, 4),
      At("Unexpected \"]\"", "src/h.ts", 1, 17),
      At("Could not resolve \"x\"", "src/A/main.ts", 3, 7),
      At("Unexpected \"]\"", "src/h.ts", 1, 17),  // the same helper, read by the next batch
      {"No place", std::nullopt},
      At("Another", "src/A/main.ts", 3, 7),
      At("Earlier", "src/A/main.ts", 1, 30)};
  std::vector<std::string> texts;
  for (const bundler::BundlerError& error : MergeBatchErrors(batches)) texts.push_back(error.text);
  EXPECT_THAT(texts, ElementsAre("No place", "Earlier", "Another", "Could not resolve \"x\"",
                                 "Unexpected \";\"", "Unexpected \"]\""));
}

// A run that leaves a shared file out names it as an external import,
// relative to the output folder, wherever in a source's graph it is read.
TEST(ScriptGraph, TellsWhichSourcesReadAFileLeftOut) {
  constexpr char kLeftOut[] = R"({
    "inputs": {
      "src/A/main.ts": {"bytes": 1, "imports": [{"path": "../../src/lib/h.ts", "kind": "import-statement", "external": true}]},
      "src/B/main.ts": {"bytes": 1, "imports": [{"path": "https://cdn/x.js", "kind": "import-statement", "external": true}]},
      "src/C/x.ts": {"bytes": 1, "imports": [{"path": "../../src/lib/h.ts", "kind": "import-statement", "external": true}]},
      "src/C/main.ts": {"bytes": 1, "imports": [{"path": "src/C/x.ts", "kind": "import-statement"}]}
    },
    "outputs": {
      "out/.b/A/index.js": {"entryPoint": "src/A/main.ts", "inputs": {"src/A/main.ts": {}}},
      "out/.b/B/index.js": {"entryPoint": "src/B/main.ts", "inputs": {"src/B/main.ts": {}}},
      "out/.b/C/index.js": {"entryPoint": "src/C/main.ts", "inputs": {"src/C/main.ts": {}, "src/C/x.ts": {}}}
    }
  })";
  auto reads = ReadLeftOutImports(kLeftOut, "/p", "/p/out/.b", {"A", "B", "C"}, {"/p/src/lib/h.ts"});
  ASSERT_TRUE(reads);
  EXPECT_THAT(*reads, ElementsAre(true, false, true));
  EXPECT_FALSE(ReadLeftOutImports("[]", "/p", "/p/out/.b", {"A"}, {"/p/src/lib/h.ts"}));
}

// A configuration run's outputs come as map, script, map, script: each
// script takes its own map, and one without a map still comes out.
TEST(PairWithMaps, EachScriptTakesTheMapNamedAfterIt) {
  std::vector<esbuild::OutputFile> files = {{"/o/A/qmconfig.js.map", "mapA"},
                                            {"/o/A/qmconfig.js", "codeA"},
                                            {"/o/B/qmconfig.js", "codeB"},
                                            {"/o/C/qmconfig.js.map", "mapC"},
                                            {"/o/C/qmconfig.js", "codeC"}};
  std::vector<bundler::MemoryOutput> outputs = PairWithMaps(std::move(files));
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].path, "/o/A/qmconfig.js");
  EXPECT_EQ(outputs[0].code, "codeA");
  EXPECT_EQ(outputs[0].map, "mapA");
  EXPECT_EQ(outputs[1].map, "");
  EXPECT_EQ(outputs[2].map, "mapC");
}

}  // namespace
}  // namespace esbuild_backend
