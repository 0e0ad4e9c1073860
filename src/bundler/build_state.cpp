#include "bundler/build_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

#include "base/path.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "bundler/file_stamp.h"
#include "bundler/output_folder.h"
#include "bundler/record_maker.h"
#include "bundler/script_pass.h"

namespace bundler {

namespace {

// A folder's listing, taken now, before the bundler reads anything.
bool ListBeforeBuild(FileProbe& files, const std::string& folder, Snapshot& snapshot,
                     std::optional<std::vector<FolderEntry>>* entries) {
  const FileStamp stamp = files.Stamp(folder);
  *entries = files.List(folder);
  FolderRecord record = RecordListing(*entries, folder);
  record.stamp = stamp;
  record.listed_ns = snapshot.taken_ns;
  snapshot.folders.emplace(folder, std::move(record));
  return entries->has_value();
}

void ListTree(FileProbe& files, const std::string& root, const std::string& relative,
              Snapshot& snapshot) {
  const std::string folder = relative.empty() ? root : base::JoinPath({root, relative});
  std::optional<std::vector<FolderEntry>> entries;
  if (!ListBeforeBuild(files, folder, snapshot, &entries)) {
    snapshot.complete = false;
    return;
  }
  for (const FolderEntry& entry : *entries) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.kind == EntryKind::kFolder) ListTree(files, root, path, snapshot);
    if (entry.kind == EntryKind::kLink) snapshot.links.emplace(path, entry.target);
  }
}

void ListTopFiles(FileProbe& files, const std::string& folder, Snapshot& snapshot) {
  const std::optional<std::vector<FolderEntry>> entries = files.List(folder);
  if (!entries) {
    snapshot.complete = false;
    return;
  }
  for (const FolderEntry& entry : *entries) {
    if (!CouldBeRead(entry.name)) continue;
    const std::string path = base::JoinPath({folder, entry.name});
    FileStamp stamp = files.Stamp(path);
    if (!S_ISDIR(stamp.mode)) snapshot.top[path] = stamp;
  }
}

Snapshot TakeSnapshot(FileProbe& files, const BundleContext& ctx,
                      const std::string& bundler_identity) {
  Snapshot snapshot;
  snapshot.taken_ns = files.NowNs();
  ListTree(files, ctx.SrcDir(), "", snapshot);
  // The folders above the project: others write there all the time (a home
  // folder, /tmp), so their stamps seldom settle, but what they hold for the
  // resolver seldom changes.
  for (std::string folder = ctx.base_dir;; folder = base::DirName(folder)) {
    std::optional<std::vector<FolderEntry>> entries;
    ListBeforeBuild(files, folder, snapshot, &entries);
    if (folder == "/" || folder == ".") break;
  }
  ListTopFiles(files, ctx.base_dir, snapshot);
  std::error_code ec;
  const std::string working = std::filesystem::current_path(ec).string();
  if (ec) {
    snapshot.complete = false;
  } else if (working != ctx.base_dir) {
    ListTopFiles(files, working, snapshot);
  }
  snapshot.bundler = bundler_identity;
  return snapshot;
}

// A script of the published repository into the staging folder: a hard
// link, or where the file system has none, a copy. A failure is not the
// build's: the script is bundled again instead (and a disk that can't take
// it fails there).
base::Status CarryFile(Disk& disk, const std::string& from, const std::string& to) {
  base::Status linked = disk.Link(from, to);
  if (linked.ok()) return linked;
  const base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return linked;
  base::Status read;
  base::Status copied = disk.CopyFile(in.get(), to, 0644, &read);
  if (copied.ok() && read.ok()) return copied;
  // Nothing cut short may stay where the script is bundled again: should
  // that fail, the source must be left without one.
  // A removal that fails too is answered where the staging folder is
  // removed as a whole.
  if (!copied.ok() || !read.ok()) disk.RemoveFile(to).IgnoreError();
  return copied.ok() ? read : copied;
}

}  // namespace

BuildState::BuildState(FileProbe& files) : files_(files) {}

BuildState::~BuildState() {
  // An owner that did not ask: a last removal that failed is not lost, the
  // next build's staging removes the folder it left.
  FinishRemoval().IgnoreError();
}

base::Status BuildState::FinishRemoval() {
  if (remover_.joinable()) remover_.join();
  base::Status removal = std::move(removal_);
  removal_ = base::OkStatus();
  return removal;
}

void BuildState::Forget() {
  // Before the first build there is nothing to forget, and the plan says so.
  if (record_ || !why_no_record_.empty()) why_no_record_ = "a full build was asked for";
  record_.reset();
}

bool BuildState::Removing() const { return removing_; }

base::Status BuildState::Retire(const BundleContext& ctx, Disk& disk) {
  if (remover_.joinable()) remover_.join();
  base::Status earlier = std::move(removal_);
  removal_ = base::OkStatus();
  std::string retired;
  if (base::Status moved = RetireStaging(ctx, disk, &retired); !moved.ok()) {
    // Both are worth a line: the earlier one left a folder behind too.
    if (earlier.ok()) return moved;
    return base::Status::Error(earlier.message() + "; " + moved.message());
  }
  removing_ = true;
  // Its unlinking moves the change times of the scripts the new repository
  // carried: a rebuild takes a change time from within it for the
  // removal's, not for a write.
  {
    std::lock_guard lock(removals_mutex_);
    if (removals_.size() == kRemovalsKept) removals_.erase(removals_.begin());
    removals_.push_back({WallClockNs(), kStillRunning});
  }
  remover_ = std::thread([this, &disk, retired] {
    removal_ = RemoveRetired(disk, retired);
    {
      std::lock_guard lock(removals_mutex_);
      removals_.back().second = WallClockNs();
    }
    removing_ = false;
  });
  return earlier;
}

ReusePlan PlanReuse(BuildState* state, const BundleContext& ctx, std::vector<SourceBuild>& sources,
                    const std::string& bundler_identity) {
  ReusePlan plan;
  plan.state = state;
  if (!state) return plan;
  plan.snapshot = std::make_unique<Snapshot>(TakeSnapshot(state->files_, ctx, bundler_identity));
  for (const SourceBuild& source : sources) plan.entry_ids.push_back(source.id);
  plan.previous = std::move(state->record_);
  {
    std::lock_guard lock(state->removals_mutex_);
    plan.snapshot->own_removals = state->removals_;
  }
  // Until this build keeps its own: one that ends before it publishes
  // leaves none.
  const std::string earlier =
      std::exchange(state->why_no_record_, "the last build did not publish");
  const std::vector<SourceBuild*> buildable = BuildableSources(sources);
  const BuildShape shape{ctx.BundlesDir(), plan.entry_ids, buildable.size()};
  RebuildPlan decided = PlanRebuild(plan.previous.get(), *plan.snapshot, shape, state->files_);
  if (!decided.full.empty()) {
    plan.full = plan.previous || earlier.empty() ? std::move(decided.full) : earlier;
    plan.previous.reset();
    for (SourceBuild* source : buildable) source->why_script = source->why_metadata = plan.full;
    return plan;
  }
  for (size_t k = 0; k < buildable.size(); ++k) {
    buildable[k]->plan_carries_script = decided.carry[k];
    buildable[k]->why_script = std::move(decided.why_script[k]);
    buildable[k]->why_metadata = std::move(decided.why_config[k]);
    if (decided.carry_config[k])
      buildable[k]->carried_metadata = plan.previous->configs[k].metadata;
  }
  for (const auto& [id, stamp] : decided.restamped) plan.previous->inputs.at(id).stamp = stamp;
  plan.listed = std::move(decided.listed);
  plan.paths = std::move(plan.previous->paths);
  return plan;
}

void CarryScripts(const ReusePlan& plan, const BundleContext& ctx, Disk& disk,
                  std::vector<SourceBuild>& sources) {
  if (!plan.previous) return;
  const std::string out_dir = ctx.BundlesDir();
  const std::string staging = ctx.StagingDir();
  const std::vector<SourceBuild*> buildable = BuildableSources(sources);
  for (size_t k = 0; k < buildable.size(); ++k) {
    if (!buildable[k]->plan_carries_script) continue;
    const std::vector<std::string>& outputs = plan.previous->scripts[k].outputs;
    std::vector<std::string> linked;
    for (const std::string& output : outputs) {
      const std::string from = base::JoinPath({out_dir, output});
      const std::string to = base::JoinPath({staging, output});
      if (!disk.MakeFolders(base::DirName(to)).ok() || !CarryFile(disk, from, to).ok()) break;
      linked.push_back(to);
    }
    // Cut short, it is bundled again instead.
    if (linked.size() == outputs.size()) {
      buildable[k]->script_carried = true;
    } else {
      RemoveScripts(linked);
    }
  }
}

namespace {

// What one script bundled now was made of, in `next`'s table; false when it
// read a file the build writes.
bool RecordBuilt(const ScriptFiles& files, const BundleContext& ctx, BuildRecord& next,
                 SourceScript& script) {
  const std::string staging = ctx.StagingDir();
  const std::string shims = base::JoinPath({next.out_dir, "shims.js"});
  for (const std::string& output : files.outputs) {
    script.outputs.push_back(base::RelativePath(output, staging));
  }
  // The shim module is the program's own and the same for every build; any
  // other input inside the output or staging folder is one no rebuild could
  // trust.
  for (uint32_t id : files.inputs) {
    const std::string& path = next.paths.Path(id);
    if (path == shims) continue;
    if (base::IsBelow(path, next.out_dir) || base::IsBelow(path, staging)) return false;
    script.inputs.push_back(id);
  }
  return true;
}

}  // namespace

RecordDraft RecordScripts(ReusePlan plan, const BundleContext& ctx,
                          const std::vector<SourceBuild>& sources, bool graph_complete) {
  RecordDraft draft;
  draft.state = plan.state;
  if (!plan.state) return draft;
  draft.snapshot = std::move(plan.snapshot);
  draft.previous = std::move(plan.previous);
  if (!graph_complete) {
    draft.given_up = "the last build could not tell what every script was read from";
    return draft;
  }
  auto next = std::make_unique<BuildRecord>();
  next->out_dir = ctx.BundlesDir();
  next->entry_ids = std::move(plan.entry_ids);
  next->links = std::move(draft.snapshot->links);
  next->top = std::move(draft.snapshot->top);
  next->bundler = draft.snapshot->bundler;
  next->paths = std::move(plan.paths);
  auto maker = std::make_unique<RecordMaker>(plan.state->files_, *draft.snapshot,
                                             draft.previous.get(), std::move(plan.listed), *next);
  size_t k = 0;
  for (const SourceBuild& source : sources) {
    if (!source.Buildable()) continue;
    SourceScript& script = next->scripts.emplace_back();
    if (source.script_carried) {
      script = std::move(draft.previous->scripts[k++]);
      maker->Carried(script);
      continue;
    }
    ++k;
    if (!source.script_files) {
      // Left without its script: bundled again next time, whatever changed.
      script.written = false;
      continue;
    }
    if (!RecordBuilt(*source.script_files, ctx, *next, script)) {
      draft.given_up = "in the last build, the script of " + base::EscapeControls(source.id) +
                       " read a file the build writes";
      return draft;
    }
    maker->MadeNow(script);
  }
  draft.next = std::move(next);
  draft.maker = std::move(maker);
  return draft;
}

void RecordConfigs(RecordDraft& draft, const BundleContext& ctx,
                   const std::vector<SourceBuild>& sources) {
  if (!draft.next) return;
  BuildRecord& next = *draft.next;
  RecordMaker& maker = *draft.maker;
  size_t k = 0;
  for (const SourceBuild& source : sources) {
    if (!source.Buildable()) continue;
    SourceConfig& config = next.configs.emplace_back();
    const ConfigMade& made = source.config;
    const size_t place = k++;
    if (!made.metadata) continue;
    if (made.carried) {
      config = std::move(draft.previous->configs[place]);
      maker.Carried(config.made_of);
      continue;
    }
    // Metadata whose inputs are not known is made again next time.
    if (!made.inputs) continue;
    bool trusted = true;
    for (const std::string& path : *made.inputs) {
      // The configuration run reads nothing the build writes.
      if (base::IsBelow(path, next.out_dir) || base::IsBelow(path, ctx.StagingDir())) {
        trusted = false;
      }
      config.made_of.inputs.push_back(next.paths.Intern(path));
    }
    if (!trusted) {
      config.made_of = {};
      continue;
    }
    maker.MadeNow(config.made_of);
    config.metadata = made.metadata;
  }
  if (!maker.Settings()) {
    draft.next.reset();
    draft.given_up = "in the last build, a settings file had changed too lately to be vouched for";
  }
  draft.maker.reset();
}

void KeepRecord(RecordDraft draft, const BundleContext& ctx) {
  BuildState* state = draft.state;
  if (!state) return;
  if (!draft.next) {
    state->why_no_record_ = std::move(draft.given_up);
    return;
  }
  // Stamped only now that publishing has moved the scripts, and before the
  // previous repository's removal moves their change times on. The scripts
  // written now are read for their digests; the carried ones keep theirs.
  const std::string out_dir = ctx.BundlesDir();
  for (SourceScript& script : draft.next->scripts) {
    script.output_stamps.clear();
    const bool digested = script.output_digests.size() == script.outputs.size();
    if (!digested) script.output_digests.clear();
    for (const std::string& output : script.outputs) {
      const std::string path = base::JoinPath({out_dir, output});
      script.output_stamps.push_back(state->files_.Stamp(path, false));
      if (digested) continue;
      const std::optional<base::ContentDigest> digest = state->files_.Digest(path);
      // Unread, it can't be vouched for: bundled again next time.
      if (!digest) script.written = false;
      script.output_digests.push_back(digest.value_or(base::ContentDigest{}));
    }
  }
  state->record_ = std::move(draft.next);
  state->why_no_record_.clear();
}

}  // namespace bundler
