#include "bundler/bundle.h"

#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "bundler/build_state.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "bundler/metadata_pass.h"
#include "bundler/output_folder.h"
#include "bundler/repository.h"
#include "bundler/script_pass.h"
#include "bundler/source_names.h"
#include "esbuild/client.h"

namespace bundler {

bool Bundle(const std::string& base_dir, const std::string& output_folder, const BuildTools& tools,
            UnusableBundler unusable, BuildState* state) {
  const BundlerConfiguration config{output_folder};
  // The bundler works from an absolute folder only; a relative one is meant
  // from where the user stands.
  const BundleContext ctx{base::AbsolutePath(base_dir), &config};

  base::Log("bundler: base directory: " + base::EscapeControls(ctx.base_dir));

  std::vector<SourceEntry> entries;
  if (base::Status listed = ctx.EntryPoints(&entries); !listed.ok()) {
    base::Fatal("bundler: cannot list the source folder " + base::EscapeControls(ctx.SrcDir()) +
                ": " + listed.message());
  }

  // Checked before anything is removed: a folder name with ".." elements must
  // never make a build delete something outside bundles/.
  if (!OutputFolderInsideBundles(ctx)) {
    base::Fatal("bundler: the output folder " + base::EscapeControls(ctx.BundlesDir()) +
                " is outside " + base::EscapeControls(base::JoinPath({ctx.base_dir, "bundles"})) +
                "; refusing to delete and rewrite it");
  }
  // So is the bundler: without it a build would only replace a working
  // repository by one without scripts.
  if (base::Status usable = tools.bundler->Check(); !usable.ok()) {
    const std::string line = "bundler: " + base::EscapeControls(usable.message());
    if (unusable == UnusableBundler::kFatal) base::Fatal(line);
    base::Log(line + "; the output folder is left as it was");
    return false;
  }

  // Sources whose folder names the bundler would misread are left out of
  // both runs and reported in their place.
  std::vector<base::Status> name_checks;
  std::vector<SourceEntry> buildable;
  for (const SourceEntry& entry : entries) {
    name_checks.push_back(CheckSourceName(SourceId(entry)));
    if (name_checks.back().ok()) buildable.push_back(entry);
  }

  // The metadata pass's bundler run and evaluations show nothing of their
  // own, so they go on beside the reset and the script pass; what they
  // produce is published in its usual place, after the script pass's errors.
  MetadataPreparation metadata(ctx, entries, name_checks, tools);
  // A rebuild bundles only the scripts whose files changed and carries the
  // others from the previous build; what shows is what a full build shows.
  ScriptReuse reuse(state, ctx, entries, buildable, tools.bundler->binary());
  reuse.BeforeReset();
  if (base::Status reset = ResetOutputFolder(ctx); !reset.ok()) {
    base::Fatal("error writing shims.js: " + base::EscapeControls(reset.message()));
  }
  const std::vector<SourceEntry> to_bundle = reuse.AfterReset();
  ScriptPassResult scripts;
  if (to_bundle.empty() && !buildable.empty()) {
    scripts.ok = true;  // every script was carried
  } else {
    scripts = RunScriptPass(*tools.bundler, ctx, to_bundle, reuse.Inputs());
  }
  reuse.AfterPass(scripts);
  const bool scripts_built = scripts.ok;
  MetadataPassResult pass = RunMetadataPass(metadata, scripts_built);
  const bool index_written = WriteRepositoryIndex(ctx, std::move(pass.sources));
  return scripts_built && pass.ok && index_written && buildable.size() == entries.size();
}

}  // namespace bundler
