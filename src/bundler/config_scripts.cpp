/*
 * Derives the configuration run's request from the discovered sources, keeping their order.
 */
#include "bundler/config_scripts.h"

#include "base/path.h"

namespace bundler {

RunRequest ConfigRunRequest(const BundleContext& ctx, const std::vector<SourceEntry>& entries) {
  RunRequest request;
  request.kind = RunKind::kConfigs;
  for (const SourceEntry& entry : entries) {
    // For src/Alpha/main.ts the input is src/Alpha/qmconfig.ts and the output name Alpha/qmconfig.
    request.entries.push_back({base::JoinPath({base::DirName(entry.script_path), "qmconfig.ts"}),
                               base::JoinPath({SourceId(entry), "qmconfig"})});
  }
  request.working_dir = ctx.WorkingDir();
  request.out_dir = ctx.BundlesDir();
  return request;
}

}  // namespace bundler
