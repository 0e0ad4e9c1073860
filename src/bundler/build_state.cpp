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
#include "base/unique_fd.h"
#include "bundler/file_stamp.h"
#include "bundler/output_folder.h"
#include "bundler/record_maker.h"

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
  if (!copied.ok() || !read.ok()) ::unlink(to.c_str());
  return copied.ok() ? read : copied;
}

std::vector<std::string> Ids(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> ids;
  for (const SourceEntry& entry : entries) ids.push_back(SourceId(entry));
  return ids;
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

void BuildState::Forget() { record_.reset(); }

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
  remover_ = std::thread([this, &disk, retired] {
    removal_ = RemoveRetired(disk, retired);
    removing_ = false;
  });
  return earlier;
}

struct ScriptReuse::Plan {
  Snapshot snapshot;
  std::vector<std::string> entry_ids;
  // The previous build's record, taken out of the state: a build that ends
  // half-way leaves none, and the next one is a full one.
  std::unique_ptr<BuildRecord> previous;
  std::vector<bool> carry;         // per buildable entry; all false for a full build
  std::vector<bool> carry_config;  // ... the same for its configuration's metadata
  std::vector<size_t> bundled;     // the buildable entries bundled now
  PathTable paths;
  // Folders the plan listed again, before the bundler ran.
  std::vector<std::pair<uint32_t, FolderRecord>> listed;
  // Made along the build, kept once it is published.
  std::unique_ptr<BuildRecord> next;
  std::unique_ptr<RecordMaker> maker;
};

ScriptReuse::ScriptReuse(BuildState* state, const BundleContext& ctx,
                         const std::vector<SourceEntry>& entries,
                         const std::vector<SourceEntry>& buildable,
                         const std::string& bundler_identity)
    : state_(state), ctx_(ctx), buildable_(buildable) {
  if (!state_) return;
  plan_ = std::make_unique<Plan>();
  Plan& plan = *plan_;
  plan.snapshot = TakeSnapshot(state_->files_, ctx, bundler_identity);
  plan.entry_ids = Ids(entries);
  plan.previous = std::move(state_->record_);
  const BuildShape shape{ctx.BundlesDir(), plan.entry_ids, buildable.size()};
  RebuildPlan decided = PlanRebuild(plan.previous.get(), plan.snapshot, shape, state_->files_);
  if (!decided.full.empty()) {
    plan.previous.reset();
    plan.carry.assign(buildable.size(), false);
    plan.carry_config.assign(buildable.size(), false);
    return;
  }
  plan.carry = std::move(decided.carry);
  plan.carry_config = std::move(decided.carry_config);
  for (const auto& [id, stamp] : decided.restamped) plan.previous->inputs.at(id).stamp = stamp;
  plan.listed = std::move(decided.listed);
  // The records carried along keep their numbers.
  plan.paths = std::move(plan.previous->paths);
}

ScriptReuse::~ScriptReuse() = default;

std::vector<SourceEntry> ScriptReuse::CarryIntoStaging(Disk& disk) {
  if (!plan_) return buildable_;
  Plan& plan = *plan_;
  const std::string out_dir = ctx_.BundlesDir();
  const std::string staging = ctx_.StagingDir();
  std::vector<SourceEntry> to_bundle;
  for (size_t i = 0; i < buildable_.size(); ++i) {
    if (plan.carry[i]) {
      std::vector<std::string> linked;
      for (const std::string& output : plan.previous->scripts[i].outputs) {
        const std::string from = base::JoinPath({out_dir, output});
        const std::string to = base::JoinPath({staging, output});
        if (!disk.MakeFolders(base::DirName(to)).ok() || !CarryFile(disk, from, to).ok()) break;
        linked.push_back(to);
      }
      if (linked.size() == plan.previous->scripts[i].outputs.size()) continue;
      RemoveScripts(linked);
      plan.carry[i] = false;
    }
    plan.bundled.push_back(i);
    to_bundle.push_back(buildable_[i]);
  }
  return to_bundle;
}

bool ScriptReuse::Carried(size_t k) const { return plan_ && plan_->carry[k]; }

PathTable* ScriptReuse::Inputs() { return plan_ ? &plan_->paths : nullptr; }

std::vector<std::optional<std::string>> ScriptReuse::CarriedMetadata() const {
  std::vector<std::optional<std::string>> carried(buildable_.size());
  if (!plan_) return carried;
  for (size_t i = 0; i < carried.size(); ++i) {
    if (plan_->carry_config[i]) carried[i] = plan_->previous->configs[i].metadata;
  }
  return carried;
}

void ScriptReuse::AfterPass(const ScriptPassResult& pass) {
  if (!plan_) return;
  Plan& plan = *plan_;
  // A pass that could not tell what every script it wrote was made of
  // records nothing: the next build is a full one.
  if (!pass.graph_complete || pass.scripts.size() != plan.bundled.size()) return;

  const std::string out_dir = ctx_.BundlesDir();
  const std::string staging = ctx_.StagingDir();
  const std::string shims = base::JoinPath({out_dir, "shims.js"});
  auto next = std::make_unique<BuildRecord>();
  next->out_dir = out_dir;
  next->entry_ids = std::move(plan.entry_ids);
  next->links = std::move(plan.snapshot.links);
  next->top = std::move(plan.snapshot.top);
  next->bundler = plan.snapshot.bundler;
  next->paths = std::move(plan.paths);
  next->scripts.resize(buildable_.size());
  auto maker = std::make_unique<RecordMaker>(state_->files_, plan.snapshot, plan.previous.get(),
                                             std::move(plan.listed), *next);

  size_t bundled = 0;
  for (size_t i = 0; i < buildable_.size(); ++i) {
    SourceScript& script = next->scripts[i];
    if (plan.carry[i]) {
      script = std::move(plan.previous->scripts[i]);
      maker->Carried(script);
      continue;
    }
    const std::optional<ScriptFiles>& files = pass.scripts[bundled++];
    if (!files) {
      // Left without its script: bundled again next time, whatever changed.
      script.written = false;
      continue;
    }
    for (const std::string& output : files->outputs) {
      script.outputs.push_back(base::RelativePath(output, staging));
    }
    // The shim module is the program's own and the same for every build;
    // any other input inside the output or staging folder is one no
    // rebuild could trust.
    for (uint32_t id : files->inputs) {
      const std::string& path = next->paths.Path(id);
      if (path == shims) continue;
      if (base::IsBelow(path, out_dir) || base::IsBelow(path, staging)) return;
      script.inputs.push_back(id);
    }
    maker->MadeNow(script);
  }
  plan.next = std::move(next);
  plan.maker = std::move(maker);
}

void ScriptReuse::AfterMetadata(const std::vector<const ConfigMade*>& configs) {
  if (!plan_ || !plan_->next) return;
  Plan& plan = *plan_;
  BuildRecord& next = *plan.next;
  RecordMaker& maker = *plan.maker;
  next.configs.resize(buildable_.size());
  for (size_t i = 0; i < buildable_.size(); ++i) {
    SourceConfig& config = next.configs[i];
    const ConfigMade* made = configs[i];
    if (!made || !made->metadata) continue;
    if (made->carried) {
      config = std::move(plan.previous->configs[i]);
      maker.Carried(config.made_of);
      continue;
    }
    // Metadata whose inputs are not known is made again next time.
    if (!made->inputs) continue;
    bool trusted = true;
    for (const std::string& path : *made->inputs) {
      // The configuration run reads nothing the build writes.
      if (base::IsBelow(path, next.out_dir) || base::IsBelow(path, ctx_.StagingDir())) {
        trusted = false;
      }
      config.made_of.inputs.push_back(next.paths.Intern(path));
    }
    if (!trusted) {
      config.made_of = {};
      continue;
    }
    maker.MadeNow(config.made_of);
    config.metadata = made->metadata;
  }
  if (!maker.Settings()) plan.next.reset();
  plan.maker.reset();
}

void ScriptReuse::AfterPublish() {
  if (!plan_ || !plan_->next) return;
  // Stamped only now that publishing has moved the scripts (their change
  // times, which the previous repository's removal moves on, are not
  // compared).
  FileProbe& files = state_->files_;
  const std::string out_dir = ctx_.BundlesDir();
  for (SourceScript& script : plan_->next->scripts) {
    script.output_stamps.clear();
    for (const std::string& output : script.outputs) {
      script.output_stamps.push_back(files.Stamp(base::JoinPath({out_dir, output}), false));
    }
  }
  state_->record_ = std::move(plan_->next);
}

}  // namespace bundler
