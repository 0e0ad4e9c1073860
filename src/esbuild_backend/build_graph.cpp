/*
 * Reads esbuild's metadata document and tells, for each source, what its bundle was made of. A
 * single walk pairs outputs with sources by their folder, gathers the files those outputs name,
 * then follows imports from there. The two public functions run the same walk with different
 * callbacks, and their results are indexed like `source_ids`. Every failure is found while outputs
 * are being paired, before the first input or external import is reported.
 */
#include "esbuild_backend/build_graph.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/path.h"
#include "json/reader.h"

namespace esbuild_backend {

namespace {

// What a walk through a run's metadata document reports, per source (by its
// index among the source ids).
struct GraphVisitor {
  // A callback left empty is skipped, so a caller sets just the ones it needs. The same external
  // import can be reported several times for one source, an input once.
  std::function<void(size_t source, const std::string& output_path)> output;
  std::function<void(size_t source, const std::string& input_name)> input;
  std::function<void(size_t source, const std::string& external_path)> external;
};

// Pairs each output with its source and walks each source's import graph
// from what its outputs name. False when the document can't be read or
// names an output outside every source's folder.
bool WalkGraph(const std::string& metafile, const std::string& working_dir,
               const std::string& out_dir, const std::vector<std::string>& source_ids,
               const GraphVisitor& visit) {
  json::Value document;
  const bool parsed = json::Parse(metafile, &document).ok();
  const json::Value* inputs = parsed ? document.Find("inputs") : nullptr;
  const json::Value* outputs = parsed ? document.Find("outputs") : nullptr;
  if (!inputs || !inputs->AsObject() || !outputs || !outputs->AsObject()) return false;

  std::unordered_map<std::string, size_t> by_id;
  // With a repeated id, emplace keeps the first index, so the later source gets no outputs.
  for (size_t i = 0; i < source_ids.size(); ++i) by_id.emplace(source_ids[i], i);
  // The seeds of each source's walk through the import graph, as the
  // document names them.
  std::vector<std::vector<std::string>> seeds(source_ids.size());
  for (const auto& [name, output] : *outputs->AsObject()) {
    const std::string path = base::JoinPath({working_dir, name});
    if (!base::IsBelow(path, out_dir)) return false;
    // The source id is the first folder below `out_dir`, which must come without a trailing slash.
    // For "/p/out" and "/p/out/A/index.js" the search starts at 7, finds the slash at 8 and cuts
    // out "A". A file directly in the folder, like "/p/out/loose.js", has no such slash and fails
    // the walk.
    const size_t slash = path.find('/', out_dir.size() + 1);
    if (slash == std::string::npos) return false;
    const auto owner = by_id.find(path.substr(out_dir.size() + 1, slash - out_dir.size() - 1));
    if (owner == by_id.end()) return false;
    if (visit.output) visit.output(owner->second, path);
    if (const json::Value* entry = output.Find("entryPoint"); entry && entry->AsString()) {
      seeds[owner->second].push_back(*entry->AsString());
    }
    // An output without an entry point, such as a style sheet, still seeds the walk through its
    // inputs. Names seeded twice are dropped later by `seen`.
    if (const json::Value* used = output.Find("inputs"); used && used->AsObject()) {
      for (const auto& [input, info] : *used->AsObject()) seeds[owner->second].push_back(input);
    }
  }

  const json::Object& graph = *inputs->AsObject();
  for (size_t i = 0; i < source_ids.size(); ++i) {
    // Fresh for each source, so a shared file is reported to every source that reaches it.
    std::unordered_set<std::string> seen;
    std::vector<std::string> work = std::move(seeds[i]);
    while (!work.empty()) {
      std::string name = std::move(work.back());
      work.pop_back();
      // Inserting before the imports are read is what ends the walk on import cycles.
      if (!seen.insert(name).second || name.starts_with("(disabled):")) continue;
      // Reported before the lookup, so a file the graph has no node for still counts as an input.
      if (visit.input) visit.input(i, name);
      const auto node = graph.find(name);
      if (node == graph.end()) continue;
      const json::Value* imports = node->second.Find("imports");
      if (!imports || !imports->AsArray()) continue;
      for (const json::Value& import : *imports->AsArray()) {
        const json::Value* target = import.Find("path");
        if (!target || !target->AsString()) continue;
        const json::Value* external = import.Find("external");
        // An external import is not followed, since its path is no name in the graph. Without the
        // flag the import counts as an ordinary one.
        if (external && external->AsBool() && *external->AsBool()) {
          if (visit.external) visit.external(i, *target->AsString());
        } else {
          work.push_back(*target->AsString());
        }
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<bundler::ScriptFiles>> ReadScriptGraph(
    const std::string& metafile, const std::string& working_dir, const std::string& out_dir,
    const std::vector<std::string>& source_ids, bundler::PathTable& table) {
  std::vector<bundler::ScriptFiles> scripts(source_ids.size());
  GraphVisitor visit;
  visit.output = [&](size_t i, const std::string& path) { scripts[i].outputs.push_back(path); };
  visit.input = [&](size_t i, const std::string& name) {
    // Interning lets sources share one id for a common file.
    scripts[i].inputs.push_back(table.Intern(base::JoinPath({working_dir, name})));
  };
  // On failure the outputs gathered so far are dropped, and `table` has gained nothing.
  if (!WalkGraph(metafile, working_dir, out_dir, source_ids, visit)) return std::nullopt;
  return scripts;
}

std::optional<std::vector<bool>> ReadLeftOutImports(const std::string& metafile,
                                                    const std::string& working_dir,
                                                    const std::string& out_dir,
                                                    const std::vector<std::string>& source_ids,
                                                    const std::vector<std::string>& left_out) {
  const std::unordered_set<std::string> files(left_out.begin(), left_out.end());
  std::vector<bool> reads(source_ids.size(), false);
  GraphVisitor visit;
  visit.external = [&](size_t i, const std::string& path) {
    // For "/p/out/.b" and "../../src/lib/h.ts" the joined path is "/p/src/lib/h.ts", which can
    // then be compared with the absolute paths in `files`.
    if (files.count(base::JoinPath({out_dir, path}))) reads[i] = true;
  };
  if (!WalkGraph(metafile, working_dir, out_dir, source_ids, visit)) return std::nullopt;
  return reads;
}

}  // namespace esbuild_backend
