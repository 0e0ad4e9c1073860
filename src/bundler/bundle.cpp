#include "bundler/bundle.h"

#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/path.h"
#include "bundler/context.h"
#include "bundler/metadata_pass.h"
#include "bundler/output_folder.h"
#include "bundler/repository.h"
#include "bundler/script_pass.h"

namespace bundler {

void Bundle(const std::string& baseDir, const std::string& outputFolder) {
  const BundlerConfiguration config{outputFolder};
  const bundleContext ctx{baseDir, &config};

  base::Log("bundler: base directory: " + baseDir);

  std::vector<sourceEntry> entries;
  std::string error;
  if (!ctx.entryPoints(entries, error)) {
    base::Fatal("bundler: cannot list the source folder " + ctx.srcDir() + ": " + error);
  }

  // Checked before anything is removed: a folder name with ".." elements must
  // never make a build delete something outside bundles/.
  if (!OutputFolderInsideBundles(ctx)) {
    base::Fatal("bundler: the output folder " + ctx.bundlesDir() + " is outside " +
                base::JoinPath({baseDir, "bundles"}) + "; refusing to delete and rewrite it");
  }
  // The metadata pass's bundler run and evaluations show nothing of their
  // own, so they go on beside the reset and the script pass (and start the
  // bundler service for it); what they produce is published in its usual
  // place, after the script pass's errors.
  MetadataPreparation metadata(ctx, entries);
  if (auto reset_error = ResetOutputFolder(ctx)) {
    base::Fatal("error writing shims.js: " + *reset_error);
  }
  RunScriptPass(ctx, entries);
  std::vector<json::Value> sources = RunMetadataPass(metadata);
  WriteRepositoryIndex(ctx, std::move(sources));
}

}  // namespace bundler
