#include "bundler/bundle.h"

#include <fcntl.h>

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
#include "bundler/source_names.h"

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

  // Checked before anything is removed: a folder name with ".." elements must
  // never make a build delete something outside bundles/.
  if (!OutputFolderInsideBundles(ctx)) {
    return {Outcome::kFatal, "bundler: the output folder " +
                                 base::EscapeControls(ctx.BundlesDir()) + " is outside " +
                                 base::EscapeControls(base::JoinPath({ctx.base_dir, "bundles"})) +
                                 "; refusing to delete and rewrite it"};
  }
  // Judged by where it leads, too: through a link, deleting and replacing
  // the output folder would replace a folder elsewhere.
  if (base::Status linked = CheckNoLinksToOutput(ctx); !linked.ok()) {
    return {Outcome::kFatal,
            "bundler: the output folder " + base::EscapeControls(ctx.BundlesDir()) +
                " leads through a link (" + base::EscapeControls(linked.message()) +
                "); refusing to delete and rewrite what it leads to"};
  }
  // So is the bundler: without it a build would only replace a working
  // repository by one without scripts.
  if (base::Status usable = tools.bundler->Check(); !usable.ok()) {
    return {Outcome::kBundlerUnusable, "bundler: " + base::EscapeControls(usable.message())};
  }
  Disk& disk = *tools.disk;

  // Sources whose folder names the bundler would misread are left out of
  // both runs and reported in their place.
  std::vector<std::string> ids;
  for (const SourceEntry& entry : entries) ids.push_back(SourceId(entry));
  const std::vector<base::Status> name_checks = CheckSourceNames(ids);
  std::vector<SourceEntry> buildable;
  std::vector<size_t> buildable_index;  // each buildable entry's place among the entries
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!name_checks[i].ok()) continue;
    buildable.push_back(entries[i]);
    buildable_index.push_back(i);
  }

  // A rebuild bundles only the scripts and configurations whose files
  // changed and carries the others from the previous build; what shows is
  // what a full build shows.
  ScriptReuse reuse(state, ctx, entries, buildable, tools.bundler->Identity());
  // The metadata pass's bundler run and evaluations show nothing of their
  // own, so they go on beside the script pass; what they produce is
  // published in its usual place, after the script pass's errors.
  std::vector<std::optional<std::string>> carried_metadata(entries.size());
  {
    std::vector<std::optional<std::string>> carried = reuse.CarriedMetadata();
    for (size_t k = 0; k < buildable.size(); ++k) {
      carried_metadata[buildable_index[k]] = std::move(carried[k]);
    }
  }
  MetadataPreparation metadata(ctx, entries, name_checks, tools, std::move(carried_metadata),
                               state != nullptr);
  // Everything is written beside the output folder, which keeps the
  // previous repository until the new one is whole.
  if (base::Status staged = PrepareStaging(ctx, disk, state && state->Removing()); !staged.ok()) {
    return {Outcome::kFatal, "error writing shims.js: " + base::EscapeControls(staged.message())};
  }
  // Opened before the repository is written into it: the sync that vouches
  // for the writes reports the failures met since.
  const base::UniqueFd staging_fd(
      ::open(ctx.StagingDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<SourceEntry> to_bundle = reuse.CarryIntoStaging(disk);
  ScriptPassResult scripts;
  if (to_bundle.empty() && !buildable.empty()) {
    scripts.ok = true;  // every script was carried
  } else {
    scripts = RunScriptPass(tools, ctx, to_bundle, reuse.Inputs());
  }
  // A bundler lost part-way leaves sources without scripts that are no
  // mistake of theirs: nothing more is made of this build.
  if (!scripts.broken.ok()) return NotPublished(ctx, disk, scripts.broken);
  reuse.AfterPass(scripts);
  // Which sources have their scripts: the carried ones and the ones built now.
  std::vector<bool> script_written(entries.size(), false);
  for (size_t k = 0, bundled = 0; k < buildable.size(); ++k) {
    script_written[buildable_index[k]] = reuse.Carried(k) || scripts.built[bundled++];
  }
  MetadataPassResult pass = RunMetadataPass(metadata, script_written, std::move(scripts.hinted));
  if (!pass.broken.ok()) return NotPublished(ctx, disk, pass.broken);
  std::vector<const ConfigMade*> configs(buildable.size(), nullptr);
  for (size_t k = 0; k < buildable.size() && !pass.configs.empty(); ++k) {
    configs[k] = &pass.configs[buildable_index[k]];
  }
  reuse.AfterMetadata(configs);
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
  bool clean = scripts.ok && pass.ok && buildable.size() == entries.size();
  const std::optional<std::string> left_out = NotPublishedLine(
      ctx, entries, {name_checks, script_written, std::move(scripts.errors), pass.failures});

  // The index's line, the build's last, once the new repository is served.
  const base::Status published = PublishStaging(ctx, disk);
  if (!published.ok()) {
    return NotPublished(ctx, disk, published);
  }
  tools.report.log(index.line);
  if (left_out) tools.report.log(*left_out);
  // The previous repository, now where the staging folder was. In `serve`
  // it is removed while the next build goes on.
  if (base::Status removed = state ? state->Retire(ctx, disk) : RemoveStaging(ctx, disk);
      !removed.ok()) {
    tools.report.log("bundler: the previous output could not be removed: " +
                     base::EscapeControls(removed.message()));
    clean = false;
  }
  reuse.AfterPublish();
  return {clean ? Outcome::kClean : Outcome::kReported, {}};
}

}  // namespace bundler
