#include "bundler/bundle.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "bundler/build_state.h"
#include "bundler/build_tools.h"
#include "bundler/context.h"
#include "bundler/metadata_pass.h"
#include "bundler/output_folder.h"
#include "bundler/publish_summary.h"
#include "bundler/repository.h"
#include "bundler/script_pass.h"
#include "bundler/source_build.h"

namespace bundler {

namespace {

// A build that is not whole for a reason that is no source's own: what it
// made is removed and the previous repository stays where it is.
BundleResult NotPublished(const BundleContext& ctx, Disk& disk, const base::Status& why) {
  std::string line = "bundler: nothing was published, " + base::EscapeControls(ctx.BundlesDir()) +
                     " is left as it was: " + base::EscapeControls(why.message());
  // The staging folder alone: should a publish have failed half-way, the
  // previous repository may wait beside it to be put back by hand.
  if (base::Status removed = RemoveUnpublished(ctx, disk); !removed.ok()) {
    line +=
        "; the unpublished build could not be removed: " + base::EscapeControls(removed.message());
  }
  return {BundleResult::Outcome::kNotPublished, std::move(line)};
}

// What must hold before anything is removed or bundled; the fatal line
// when it does not.
std::optional<BundleResult> CheckOutputFolder(const BundleContext& ctx, const BuildTools& tools) {
  using Outcome = BundleResult::Outcome;
  // Checked before anything is removed: a folder name with ".." elements must
  // never make a build delete something outside bundles/.
  if (!OutputFolderInsideBundles(ctx)) {
    return BundleResult{Outcome::kFatal,
                        "bundler: the output folder " + base::EscapeControls(ctx.BundlesDir()) +
                            " is outside " +
                            base::EscapeControls(base::JoinPath({ctx.base_dir, "bundles"})) +
                            "; refusing to delete and rewrite it"};
  }
  // Judged by where it leads, too: through a link, deleting and replacing
  // the output folder would replace a folder elsewhere.
  if (base::Status linked = CheckNoLinksToOutput(ctx); !linked.ok()) {
    return BundleResult{Outcome::kFatal,
                        "bundler: the output folder " + base::EscapeControls(ctx.BundlesDir()) +
                            " leads through a link (" + base::EscapeControls(linked.message()) +
                            "); refusing to delete and rewrite what it leads to"};
  }
  // So is the bundler: without it a build would only replace a working
  // repository by one without scripts.
  if (base::Status usable = tools.bundler->Check(); !usable.ok()) {
    return BundleResult{Outcome::kBundlerUnusable,
                        "bundler: " + base::EscapeControls(usable.message())};
  }
  return std::nullopt;
}

// The written repository in the output folder's place, its index's line (the
// build's last, once the new repository is served) and the line naming the
// sources left out; then the previous repository, now where the staging
// folder was, removed (in `serve`, while the next build goes on). Fails when
// the repository could not take the output folder's place; a previous one
// that could not be removed is logged and clears `*clean`.
base::Status Publish(const BundleContext& ctx, const BuildTools& tools, BuildState* state,
                     RecordDraft record, const IndexWritten& index,
                     const std::optional<std::string>& left_out, bool* clean) {
  Disk& disk = *tools.disk;
  if (base::Status published = PublishStaging(ctx, disk); !published.ok()) return published;
  // Before the previous repository's removal begins, which moves what it
  // stamps.
  KeepRecord(std::move(record), ctx);
  tools.report.log(index.line);
  if (left_out) tools.report.log(*left_out);
  if (base::Status removed = state ? state->Retire(ctx, disk) : RemoveStaging(ctx, disk);
      !removed.ok()) {
    tools.report.log("bundler: the previous output could not be removed: " +
                     base::EscapeControls(removed.message()));
    *clean = false;
  }
  return base::OkStatus();
}

// One line for each script and each source's metadata of a rebuild: carried,
// or made again and why, with the project's files named from its folder.
void ExplainRebuild(const BundleContext& ctx, const Reporter& report,
                    const std::vector<SourceBuild>& sources) {
  const std::string project = ctx.base_dir + "/";
  auto shown = [&](std::string why) {
    for (size_t at = why.find(project); at != std::string::npos; at = why.find(project, at)) {
      why.erase(at, project.size());
    }
    return base::EscapeControls(why);
  };
  for (const SourceBuild& source : sources) {
    if (!source.Buildable()) continue;
    std::string script = source.why_script;
    if (script.empty() && !source.script_carried) {
      script = "it could not be carried from the output folder";
    }
    report.log("bundler: explain: " + base::EscapeControls(source.id) + "/index.js " +
               (script.empty() ? "carried: unchanged" : "bundled again: " + shown(script)));
    report.log("bundler: explain: " + base::EscapeControls(source.id) + "/info.json " +
               (source.carried_metadata ? "carried: unchanged"
                                        : "evaluated again: " + shown(source.why_metadata)));
  }
}

}  // namespace

BundleResult Bundle(const std::string& base_dir, const std::string& output_folder,
                    const BuildTools& tools, BuildState* state) {
  using Outcome = BundleResult::Outcome;
  const BundlerConfiguration config{output_folder};
  // The bundler works from an absolute folder only; a relative one is meant
  // from where the user stands.
  const BundleContext ctx{base::AbsolutePath(base_dir), &config};

  tools.report.log("bundler: base directory: " + base::EscapeControls(ctx.base_dir));

  std::vector<SourceEntry> entries;
  if (base::Status listed = ctx.EntryPoints(&entries); !listed.ok()) {
    return {Outcome::kFatal, "bundler: cannot list the source folder " +
                                 base::EscapeControls(ctx.SrcDir()) + ": " + listed.message()};
  }
  if (std::optional<BundleResult> refused = CheckOutputFolder(ctx, tools)) return *refused;
  Disk& disk = *tools.disk;

  // Sources whose folder names the bundler would misread are left out of
  // both runs and reported in their place.
  std::vector<SourceBuild> sources = DiscoverSources(entries);
  // A rebuild bundles only the scripts and configurations whose files
  // changed and carries the others from the previous build; what shows is
  // what a full build shows.
  ReusePlan reuse = PlanReuse(state, ctx, sources, tools.bundler->Identity());
  if (tools.explain && !reuse.full.empty()) {
    tools.report.log("bundler: a full build: " + base::EscapeControls(reuse.full));
  }
  // The metadata pass's bundler run and evaluations show nothing of their
  // own, so they go on beside the script pass; what they produce is
  // published in its usual place, after the script pass's errors.
  MetadataPreparation metadata(ctx, sources, tools, state != nullptr);
  // Everything is written beside the output folder, which keeps the
  // previous repository until the new one is whole.
  if (base::Status staged = PrepareStaging(ctx, disk, state && state->Removing()); !staged.ok()) {
    return {Outcome::kFatal, "error writing shims.js: " + base::EscapeControls(staged.message())};
  }
  // Opened before the repository is written into it: the sync that vouches
  // for the writes reports the failures met since.
  const base::UniqueFd staging_fd(
      ::open(ctx.StagingDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  CarryScripts(reuse, ctx, disk, sources);
  if (tools.explain && reuse.previous) ExplainRebuild(ctx, tools.report, sources);
  ScriptPassResult scripts = RunScriptPass(tools, ctx, sources, reuse.Inputs());
  // A bundler lost part-way leaves sources without scripts that are no
  // mistake of theirs: nothing more is made of this build.
  if (!scripts.broken.ok()) return NotPublished(ctx, disk, scripts.broken);
  RecordDraft record = RecordScripts(std::move(reuse), ctx, sources, scripts.graph_complete);
  MetadataPassResult pass = RunMetadataPass(metadata, sources, std::move(scripts.hinted));
  if (!pass.broken.ok()) return NotPublished(ctx, disk, pass.broken);
  RecordConfigs(record, ctx, sources);
  const IndexWritten index = WriteRepositoryIndex(ctx, tools.report, disk, std::move(pass.sources));
  if (!index.failure.ok()) return NotPublished(ctx, disk, index.failure);
  // What `bundle` publishes is what gets deployed: it must be on the disk,
  // not only in the system's cache, before it takes the output folder's
  // place. `serve`'s next save rebuilds whatever a crash would lose, and a
  // sync there would slow every save.
  if (!state) {
    base::Status synced = staging_fd ? disk.Sync(staging_fd.get(), ctx.StagingDir())
                                     : base::Status::PathError("open", ctx.StagingDir(), EBADF);
    if (!synced.ok()) return NotPublished(ctx, disk, synced);
  }
  const bool all_buildable = std::all_of(
      sources.begin(), sources.end(), [](const SourceBuild& source) { return source.Buildable(); });
  bool clean = scripts.ok && pass.ok && all_buildable;
  const std::optional<std::string> left_out = NotPublishedLine(ctx, sources, scripts.errors);
  if (base::Status published =
          Publish(ctx, tools, state, std::move(record), index, left_out, &clean);
      !published.ok()) {
    return NotPublished(ctx, disk, published);
  }
  return {clean ? Outcome::kClean : Outcome::kReported, {}};
}

}  // namespace bundler
