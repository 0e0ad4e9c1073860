#include "bundler/build_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/folder.h"
#include "base/path.h"
#include "bundler/file_stamp.h"

namespace bundler {

namespace {

// One file some script was made from. `known` is false when the file could
// not be read, or changed while the build ran: its digest then says nothing
// and every script made from it is bundled again next time.
struct InputRecord {
  FileStamp stamp;
  uint64_t digest = 0;
  bool known = false;
};

struct SourceScript {
  std::vector<std::string> outputs;  // relative to the output folder
  std::vector<FileStamp> output_stamps;
  std::vector<uint32_t> inputs;  // in the state's PathTable
};

using Listing = std::map<std::string, FileStamp>;

// What a build sees before it bundles anything.
struct Snapshot {
  int64_t taken_ns = 0;
  bool complete = true;  // every folder could be listed
  Listing tree;          // below src, by path relative to it; folders by kind alone
  Listing top;           // the files at the top of the project and working folders
                         // that the bundler could read
  FileStamp bundler;
};

// The bundler reads these beside a module (and in every folder above it) to
// learn how to resolve and compile it, without naming them as inputs.
const char* const kSettingsFiles[] = {"package.json", "tsconfig.json", "jsconfig.json"};

void ListTree(const std::string& root, const std::string& relative, Snapshot& snapshot) {
  std::vector<std::string> names;
  const std::string folder = relative.empty() ? root : base::JoinPath({root, relative});
  if (!base::ListFolderSorted(folder, &names).ok()) {
    snapshot.complete = false;
    return;
  }
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    FileStamp stamp = StampOf(base::JoinPath({folder, name}), /*follow=*/false);
    if (S_ISDIR(stamp.mode)) {
      // A folder's own times change with its entries, which are listed.
      snapshot.tree[path] = FileStamp{true, 0, 0, S_IFDIR, 0, 0, 0};
      ListTree(root, path, snapshot);
    } else {
      snapshot.tree[path] = stamp;
    }
  }
}

// Files the bundler could read as a module or as settings. Others at the
// top of a folder (a log the author keeps there, a readme) can't change a
// script.
bool CouldBeRead(const std::string& name) {
  for (std::string_view extension :
       {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs", ".json"}) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

void ListTopFiles(const std::string& folder, Snapshot& snapshot) {
  std::vector<std::string> names;
  if (!base::ListFolderSorted(folder, &names).ok()) {
    snapshot.complete = false;
    return;
  }
  for (const std::string& name : names) {
    if (!CouldBeRead(name)) continue;
    const std::string path = base::JoinPath({folder, name});
    FileStamp stamp = StampOf(path);
    if (!S_ISDIR(stamp.mode)) snapshot.top[path] = stamp;
  }
}

Snapshot TakeSnapshot(const BundleContext& ctx, const std::string& bundler_binary) {
  Snapshot snapshot;
  snapshot.taken_ns = WallClockNs();
  ListTree(ctx.SrcDir(), "", snapshot);
  ListTopFiles(ctx.base_dir, snapshot);
  std::error_code ec;
  const std::string working = std::filesystem::current_path(ec).string();
  if (ec) {
    snapshot.complete = false;
  } else if (working != ctx.base_dir) {
    ListTopFiles(working, snapshot);
  }
  snapshot.bundler = StampOf(bundler_binary);
  return snapshot;
}

std::vector<std::string> Ids(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> ids;
  for (const SourceEntry& entry : entries) ids.push_back(SourceId(entry));
  return ids;
}

}  // namespace

struct BuildState::Memory {
  std::string out_dir;
  // Which names were refused follows from the ids: the check reads nothing else.
  std::vector<std::string> entry_ids;
  PathTable paths;
  std::vector<SourceScript> scripts;  // one per buildable entry
  std::unordered_map<uint32_t, InputRecord> inputs;
  Listing tree;
  Listing top;
  Listing settings;
  FileStamp bundler;
};

BuildState::BuildState() = default;
BuildState::~BuildState() = default;

void BuildState::Forget() { memory_.reset(); }

struct ScriptReuse::Plan {
  Snapshot snapshot;
  std::vector<std::string> entry_ids;
  // The previous build's record, taken out of the state: a build that ends
  // half-way leaves none, and the next one is a full one.
  std::unique_ptr<BuildState::Memory> previous;
  std::vector<bool> carry;  // per buildable entry; all false for a full build
  std::string aside;        // where the previous output folder went
  bool moved = false;
  std::vector<std::string> carried_outputs;  // in the new output folder
  std::vector<size_t> bundled;               // the buildable entries bundled now
  PathTable paths;
};

namespace {

// Which of the previous build's scripts can be carried, or none.
std::vector<bool> Decide(BuildState::Memory& previous, const Snapshot& snapshot,
                         const BundleContext& ctx, const std::vector<std::string>& entry_ids) {
  const std::string out_dir = ctx.BundlesDir();
  const std::string src_dir = ctx.SrcDir();
  if (previous.out_dir != out_dir || previous.entry_ids != entry_ids || !snapshot.complete ||
      snapshot.bundler != previous.bundler || snapshot.top != previous.top ||
      previous.tree.size() != snapshot.tree.size()) {
    return {};
  }
  // Files added, removed or changed below src: an added or removed one may
  // change how imports resolve; a changed one that no script read matters
  // only if the bundler reads it for its settings (a JSON file).
  for (auto old = previous.tree.cbegin(), now = snapshot.tree.cbegin(); old != previous.tree.cend();
       ++old, ++now) {
    if (old->first != now->first || S_ISDIR(old->second.mode) != S_ISDIR(now->second.mode)) {
      return {};
    }
    if (old->second == now->second) continue;
    if (previous.paths.Find(base::JoinPath({src_dir, now->first}))) continue;
    if (now->first.ends_with(".json")) return {};
  }
  for (const auto& [path, stamp] : previous.settings) {
    if (StampOf(path) != stamp) return {};
  }
  // The inputs themselves, by their stamps where they tell, else by content.
  // A changed file outside src (a package, a file elsewhere) makes it a full
  // build: the packages' own settings are not all followed here.
  std::unordered_set<uint32_t> changed;
  const int64_t now_ns = WallClockNs();
  for (auto& [id, record] : previous.inputs) {
    const std::string& path = previous.paths.Path(id);
    const FileStamp stamp = StampOf(path);
    if (record.known && stamp == record.stamp) continue;
    if (record.known && stamp.exists) {
      const std::optional<uint64_t> digest = DigestOf(path);
      if (digest && *digest == record.digest) {
        // Only rewritten as it was: the new stamp stands for the same bytes
        // once it has settled.
        if (Settled(stamp, now_ns)) record.stamp = stamp;
        continue;
      }
    }
    if (!base::IsBelow(path, src_dir)) return {};
    changed.insert(id);
  }
  std::vector<bool> carry(previous.scripts.size(), false);
  bool any = false;
  for (size_t i = 0; i < carry.size(); ++i) {
    const SourceScript& script = previous.scripts[i];
    bool reusable = true;
    for (uint32_t id : script.inputs) {
      if (changed.count(id)) {
        reusable = false;
        break;
      }
    }
    // What the previous build wrote must still be there as it was written.
    for (size_t k = 0; reusable && k < script.outputs.size(); ++k) {
      reusable =
          StampOf(base::JoinPath({out_dir, script.outputs[k]}), false) == script.output_stamps[k];
    }
    carry[i] = reusable;
    any = any || reusable;
  }
  if (!any) return {};
  return carry;
}

}  // namespace

ScriptReuse::ScriptReuse(BuildState* state, const BundleContext& ctx,
                         const std::vector<SourceEntry>& entries,
                         const std::vector<SourceEntry>& buildable,
                         const std::string& bundler_binary)
    : state_(state), ctx_(ctx), buildable_(buildable) {
  if (!state_) return;
  plan_ = std::make_unique<Plan>();
  Plan& plan = *plan_;
  plan.snapshot = TakeSnapshot(ctx, bundler_binary);
  plan.entry_ids = Ids(entries);
  plan.previous = std::move(state_->memory_);
  if (plan.previous && plan.previous->scripts.size() == buildable.size()) {
    plan.carry = Decide(*plan.previous, plan.snapshot, ctx, plan.entry_ids);
  }
  if (plan.carry.empty()) {
    plan.previous.reset();
    plan.carry.assign(buildable.size(), false);
  } else {
    // The records carried along keep their numbers.
    plan.paths = std::move(plan.previous->paths);
  }
}

ScriptReuse::~ScriptReuse() {
  if (removal_.joinable()) removal_.join();
}

void ScriptReuse::BeforeReset() {
  if (!plan_) return;
  Plan& plan = *plan_;
  const std::string out_dir = ctx_.BundlesDir();
  // Beside the output folder, on the same file system, so that it is a
  // rename and the scripts can be linked; hidden, and never left behind by
  // a build that ends normally. One left by a build that was killed goes now.
  plan.aside =
      base::JoinPath({base::DirName(out_dir), "." + base::BaseName(out_dir) + ".previous-build"});
  std::error_code ec;
  std::filesystem::remove_all(plan.aside, ec);
  if (!plan.previous) return;
  if (!ec && std::rename(out_dir.c_str(), plan.aside.c_str()) == 0) {
    plan.moved = true;
  } else {
    plan.carry.assign(plan.carry.size(), false);
  }
}

std::vector<SourceEntry> ScriptReuse::AfterReset() {
  if (!plan_) return buildable_;
  Plan& plan = *plan_;
  const std::string out_dir = ctx_.BundlesDir();
  std::vector<SourceEntry> to_bundle;
  for (size_t i = 0; i < buildable_.size(); ++i) {
    if (plan.carry[i]) {
      std::vector<std::string> linked;
      for (const std::string& output : plan.previous->scripts[i].outputs) {
        const std::string from = base::JoinPath({plan.aside, output});
        const std::string to = base::JoinPath({out_dir, output});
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
      if (linked.size() == plan.previous->scripts[i].outputs.size()) {
        plan.carried_outputs.insert(plan.carried_outputs.end(), linked.begin(), linked.end());
        continue;
      }
      RemoveScripts(linked);
      plan.carry[i] = false;
    }
    plan.bundled.push_back(i);
    to_bundle.push_back(buildable_[i]);
  }
  if (plan.moved) {
    removal_ = std::thread([aside = plan.aside] {
      std::error_code ec;
      std::filesystem::remove_all(aside, ec);
    });
  }
  return to_bundle;
}

PathTable* ScriptReuse::Inputs() { return plan_ ? &plan_->paths : nullptr; }

void ScriptReuse::AfterPass(const ScriptPassResult& pass) {
  if (!plan_) return;
  Plan& plan = *plan_;
  // The old folder's removal unlinks the carried scripts' other names, which
  // changes their stamps: it must be over before they are recorded, or the
  // next rebuild would take every carried script for one changed since.
  if (removal_.joinable()) removal_.join();
  if (!pass.ok) {
    RemoveScripts(plan.carried_outputs);
    return;
  }
  if (!pass.graph_complete || pass.scripts.size() != plan.bundled.size()) return;

  const std::string out_dir = ctx_.BundlesDir();
  const std::string shims = base::JoinPath({out_dir, "shims.js"});
  auto next = std::make_unique<BuildState::Memory>();
  next->out_dir = out_dir;
  next->entry_ids = std::move(plan.entry_ids);
  next->tree = std::move(plan.snapshot.tree);
  next->top = std::move(plan.snapshot.top);
  next->bundler = plan.snapshot.bundler;
  next->paths = std::move(plan.paths);
  next->scripts.resize(buildable_.size());

  const int64_t since = plan.snapshot.taken_ns;
  const auto record_input = [&](uint32_t id, bool carried) {
    if (next->inputs.count(id)) return;
    if (carried) {
      next->inputs.emplace(id, plan.previous->inputs.at(id));
      return;
    }
    const std::string& path = next->paths.Path(id);
    InputRecord record;
    record.stamp = StampOf(path);
    const InputRecord* old = nullptr;
    if (plan.previous) {
      const auto it = plan.previous->inputs.find(id);
      if (it != plan.previous->inputs.end()) old = &it->second;
    }
    if (old && old->known && old->stamp == record.stamp && Settled(record.stamp, since)) {
      record = *old;
    } else if (Settled(record.stamp, since)) {
      // Unchanged since before the bundler read it, so these are its bytes.
      if (auto digest = DigestOf(path); digest && StampOf(path) == record.stamp) {
        record.digest = *digest;
        record.known = true;
      }
    }
    next->inputs.emplace(id, record);
  };

  size_t bundled = 0;
  for (size_t i = 0; i < buildable_.size(); ++i) {
    SourceScript& script = next->scripts[i];
    const bool carried = plan.carry[i];
    if (carried) {
      script = std::move(plan.previous->scripts[i]);
    } else {
      const ScriptFiles& files = pass.scripts[bundled++];
      for (const std::string& output : files.outputs) {
        script.outputs.push_back(base::RelativePath(output, out_dir));
      }
      // The shim module is the program's own and is written anew by every
      // build; any other input inside the output folder is one no rebuild
      // could trust.
      for (uint32_t id : files.inputs) {
        const std::string& path = next->paths.Path(id);
        if (path == shims) continue;
        if (base::IsBelow(path, out_dir)) return;
        script.inputs.push_back(id);
      }
    }
    script.output_stamps.clear();
    for (const std::string& output : script.outputs) {
      script.output_stamps.push_back(StampOf(base::JoinPath({out_dir, output}), false));
    }
    for (uint32_t id : script.inputs) record_input(id, carried);
  }

  // The settings files beside every input and in every folder above it,
  // whether they exist or not.
  std::unordered_set<std::string> folders;
  for (const auto& [id, record] : next->inputs) {
    std::string folder = base::DirName(next->paths.Path(id));
    while (folders.insert(folder).second && folder != "/" && folder != ".") {
      for (const char* name : kSettingsFiles) {
        const std::string path = base::JoinPath({folder, name});
        const FileStamp stamp = StampOf(path);
        if (stamp.exists && !Settled(stamp, since)) return;
        next->settings.emplace(path, stamp);
      }
      folder = base::DirName(folder);
    }
  }
  state_->memory_ = std::move(next);
}

}  // namespace bundler
