#include "bundler/config_scripts.h"

#include <cstdlib>

#include "base/path.h"

namespace bundler {

RunRequest ConfigRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries,
                            PathTable* graph) {
  RunRequest request;
  request.kind = RunKind::kConfigs;
  for (const SourceEntry& entry : entries) {
    request.entries.push_back({base::JoinPath({base::DirName(entry.script_path), "qmconfig.ts"}),
                               base::JoinPath({SourceId(entry), "qmconfig"})});
  }
  request.working_dir = ctx.WorkingDir();
  request.out_dir = ctx.BundlesDir();
  request.graph = graph;
  return request;
}

bool ReadsOutputFolder(const BundleContext& ctx, const RunResult& result, const PathTable& graph) {
  if (!result.files) return true;  // can't tell, so assume it did
  // The bundler resolves symbolic links: the output folder is looked for
  // under both its names (it need not exist yet, its base directory does).
  std::vector<std::string> folders = {ctx.BundlesDir()};
  if (char* real = ::realpath(ctx.base_dir.c_str(), nullptr)) {
    folders.push_back(BundleContext{real, ctx.config}.BundlesDir());
    std::free(real);
  }
  for (size_t id = 0; id < graph.size(); ++id) {
    for (const std::string& folder : folders) {
      if (base::IsBelow(graph.Path(static_cast<uint32_t>(id)), folder)) return true;
    }
  }
  return false;
}

}  // namespace bundler
