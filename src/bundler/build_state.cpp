#include "bundler/build_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

#include "base/folder.h"
#include "base/path.h"
#include "bundler/settings_chain.h"
#include "bundler/file_stamp.h"

namespace bundler {

namespace {

// The bundler reads these beside a module (and in every folder above it) to
// learn how to resolve and compile it, without naming them as inputs.
const char* const kSettingsFiles[] = {"package.json", "tsconfig.json", "jsconfig.json"};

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

std::vector<std::string> Ids(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> ids;
  for (const SourceEntry& entry : entries) ids.push_back(SourceId(entry));
  return ids;
}

// Makes the record the next build needs, step by step along this one: what
// it carried keeps its records, what it made gets new ones.
class RecordMaker {
 public:
  RecordMaker(FileProbe& files, Snapshot& snapshot, BuildRecord* previous,
              std::vector<std::pair<uint32_t, FolderRecord>> listed, BuildRecord& next)
      : files_(files), snapshot_(snapshot), previous_(previous), next_(next),
        since_(snapshot.taken_ns) {
    for (auto& [id, record] : listed) listed_.emplace(id, std::move(record));
  }

  // An input's record: a carried product's is the previous build's (the
  // plan vouched for it); one read now is known only if it had settled
  // before the build began, so that its bytes now are the ones read.
  void Input(uint32_t id, bool carried) {
    if (next_.inputs.count(id)) return;
    if (carried) {
      next_.inputs.emplace(id, previous_->inputs.at(id));
      return;
    }
    const std::string& path = next_.paths.Path(id);
    InputRecord record;
    record.stamp = files_.Stamp(path);
    const InputRecord* old = nullptr;
    if (previous_) {
      const auto it = previous_->inputs.find(id);
      if (it != previous_->inputs.end()) old = &it->second;
    }
    if (old && old->known && old->stamp == record.stamp && Settled(record.stamp, since_)) {
      record = *old;
    } else if (Settled(record.stamp, since_)) {
      if (auto digest = files_.Digest(path); digest && files_.Stamp(path) == record.stamp) {
        record.digest = *digest;
        record.known = true;
      }
    }
    next_.inputs.emplace(id, record);
  }

  // A folder's record, made once: the listing taken before the bundler ran
  // where there is one, the previous build's where the plan found the
  // folder unchanged, else a listing taken now, which stands for what the
  // bundler saw only if the folder had settled before the build began.
  std::pair<uint32_t, const FolderRecord*> Folder(const std::string& path) {
    const uint32_t id = next_.paths.Intern(path);
    if (const auto it = next_.folders.find(id); it != next_.folders.end()) {
      return {id, &it->second};
    }
    FolderRecord record;
    if (const auto it = snapshot_.folders.find(path); it != snapshot_.folders.end()) {
      record = std::move(it->second);
    } else if (const auto it = listed_.find(id); it != listed_.end()) {
      record = std::move(it->second);
    } else if (previous_ && previous_->folders.count(id)) {
      record = previous_->folders.at(id);
    } else {
      const FileStamp stamp = files_.Stamp(path);
      record = RecordListing(files_.List(path), path);
      record.stamp = stamp;
      record.listed_ns = since_;
      record.known = Settled(stamp, since_) && files_.Stamp(path) == stamp;
    }
    return {id, &next_.folders.emplace(id, std::move(record)).first->second};
  }

  // What a product made now was made of: its inputs, each of their folders
  // whole, every folder above them for what the resolver looks for there,
  // and the node_modules folders those hold (with their scopes).
  void MadeNow(SourceScript& made) {
    std::unordered_set<uint32_t> whole;
    std::unordered_set<uint32_t> above;
    std::function<void(const std::string&)> add_whole = [&](const std::string& path) {
      const auto [id, record] = Folder(path);
      if (!whole.insert(id).second) return;
      made.folders.push_back(id);
      for (const std::string& name : record->nested) add_whole(base::JoinPath({path, name}));
    };
    for (uint32_t input : made.inputs) {
      Input(input, false);
      const std::string dir = base::DirName(next_.paths.Path(input));
      add_whole(dir);
      for (std::string path = dir; path != "/" && path != ".";) {
        path = base::DirName(path);
        const auto [id, record] = Folder(path);
        if (!above.insert(id).second) break;
        made.above.push_back(id);
        for (const std::string& name : record->nested) add_whole(base::JoinPath({path, name}));
      }
    }
  }

  // A product carried from the previous build keeps the records it had.
  void Carried(const SourceScript& made) {
    for (uint32_t id : made.inputs) Input(id, true);
    for (uint32_t id : made.folders) Folder(next_.paths.Path(id));
    for (uint32_t id : made.above) Folder(next_.paths.Path(id));
  }

  // The settings files beside every input and in every folder above it,
  // whether they exist or not, and what the TypeScript ones extend. False
  // when one changed too lately to be vouched for.
  bool Settings() {
    std::unordered_set<std::string> folders;
    std::unordered_set<uint32_t> resolver_folders;
    std::vector<std::string> dirs;
    for (const auto& [id, record] : next_.inputs) dirs.push_back(base::DirName(next_.paths.Path(id)));
    for (std::string dir : dirs) {
      while (folders.insert(dir).second && dir != "/" && dir != ".") {
        for (const char* name : kSettingsFiles) {
          const std::string path = base::JoinPath({dir, name});
          const FileStamp stamp = files_.Stamp(path);
          if (!Setting(path, stamp)) return false;
          if (!stamp.exists || std::string_view(name) == "package.json") continue;
          const SettingsChain chain = FollowSettingsChain(files_, path);
          for (const auto& [probed, probed_stamp] : chain.probes) {
            if (!Setting(probed, probed_stamp)) return false;
          }
          for (const std::string& resolver : chain.resolver_folders) {
            const uint32_t folder_id = Folder(resolver).first;
            if (resolver_folders.insert(folder_id).second) {
              next_.resolver_folders.push_back(folder_id);
            }
          }
        }
        dir = base::DirName(dir);
      }
    }
    return true;
  }

 private:
  bool Setting(const std::string& path, const FileStamp& stamp) {
    if (stamp.exists && !Settled(stamp, since_)) return false;
    next_.settings.emplace(path, stamp);
    return true;
  }

  FileProbe& files_;
  Snapshot& snapshot_;
  BuildRecord* previous_;
  BuildRecord& next_;
  const int64_t since_;
  std::unordered_map<uint32_t, FolderRecord> listed_;
};

}  // namespace

BuildState::BuildState(FileProbe& files) : files_(files) {}
BuildState::~BuildState() = default;

void BuildState::Forget() { record_.reset(); }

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
  const BuildShape shape{ctx.BundlesDir(), ctx.SrcDir(), plan.entry_ids, buildable.size()};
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

std::vector<SourceEntry> ScriptReuse::CarryIntoStaging() {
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
        std::error_code ec;
        std::filesystem::create_directories(base::DirName(to), ec);
        if (!ec && ::link(from.c_str(), to.c_str()) != 0) {
          // A file system without hard links still lets the bytes be copied,
          // one file at a time.
          std::filesystem::copy_file(from, to, ec);
        }
        if (ec) break;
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
  // Stamped only now: publishing moves the scripts, and removing the
  // previous repository unlinks the carried scripts' other names, which
  // changes their stamps.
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
