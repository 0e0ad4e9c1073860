#include "esbuild_backend/build_graph.h"

#include <unordered_map>
#include <unordered_set>

#include "base/path.h"
#include "json/reader.h"

namespace esbuild_backend {

std::optional<std::vector<bundler::ScriptFiles>> ReadScriptGraph(
    const std::string& metafile, const std::string& working_dir, const std::string& out_dir,
    const std::vector<std::string>& source_ids, bundler::PathTable& table) {
  json::Value document;
  const bool parsed = json::Parse(metafile, &document).ok();
  const json::Value* inputs = parsed ? document.Find("inputs") : nullptr;
  const json::Value* outputs = parsed ? document.Find("outputs") : nullptr;
  if (!inputs || !inputs->AsObject() || !outputs || !outputs->AsObject()) return std::nullopt;

  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < source_ids.size(); ++i) by_id.emplace(source_ids[i], i);
  std::vector<bundler::ScriptFiles> scripts(source_ids.size());
  // The seeds of each source's walk through the import graph, as the
  // document names them.
  std::vector<std::vector<std::string>> seeds(source_ids.size());

  for (const auto& [name, output] : *outputs->AsObject()) {
    const std::string path = base::JoinPath({working_dir, name});
    if (!base::IsBelow(path, out_dir)) return std::nullopt;
    const size_t slash = path.find('/', out_dir.size() + 1);
    if (slash == std::string::npos) return std::nullopt;
    const auto owner = by_id.find(path.substr(out_dir.size() + 1, slash - out_dir.size() - 1));
    if (owner == by_id.end()) return std::nullopt;
    scripts[owner->second].outputs.push_back(path);
    if (const json::Value* entry = output.Find("entryPoint"); entry && entry->AsString()) {
      seeds[owner->second].push_back(*entry->AsString());
    }
    if (const json::Value* used = output.Find("inputs"); used && used->AsObject()) {
      for (const auto& [input, info] : *used->AsObject()) seeds[owner->second].push_back(input);
    }
  }

  const json::Object& graph = *inputs->AsObject();
  for (size_t i = 0; i < scripts.size(); ++i) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> work = std::move(seeds[i]);
    while (!work.empty()) {
      std::string name = std::move(work.back());
      work.pop_back();
      if (!seen.insert(name).second || name.starts_with("(disabled):")) continue;
      scripts[i].inputs.push_back(table.Intern(base::JoinPath({working_dir, name})));
      const auto node = graph.find(name);
      if (node == graph.end()) continue;
      const json::Value* imports = node->second.Find("imports");
      if (!imports || !imports->AsArray()) continue;
      for (const json::Value& import : *imports->AsArray()) {
        const json::Value* external = import.Find("external");
        if (external && external->AsBool() && *external->AsBool()) continue;
        const json::Value* target = import.Find("path");
        if (target && target->AsString()) work.push_back(*target->AsString());
      }
    }
  }
  return scripts;
}

}  // namespace esbuild_backend
