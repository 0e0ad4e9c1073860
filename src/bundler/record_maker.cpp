#include "bundler/record_maker.h"

#include <functional>
#include <string_view>
#include <unordered_set>

#include "base/path.h"
#include "bundler/file_stamp.h"
#include "bundler/settings_chain.h"

namespace bundler {

namespace {

// The bundler reads these beside a module (and in every folder above it) to
// learn how to resolve and compile it, without naming them as inputs.
const char* const kSettingsFiles[] = {"package.json", "tsconfig.json", "jsconfig.json"};

}  // namespace

RecordMaker::RecordMaker(FileProbe& files, const Snapshot& snapshot, const BuildRecord* previous,
                         std::vector<std::pair<uint32_t, FolderRecord>> listed, BuildRecord& next)
    : files_(files),
      snapshot_(snapshot),
      previous_(previous),
      next_(next),
      since_(snapshot.taken_ns) {
  for (auto& [id, record] : listed) listed_.emplace(id, std::move(record));
}

// An input's record: a carried product's is the previous build's (the
// plan vouched for it); one read now is known only if it had settled
// before the build began, so that its bytes now are the ones read.
void RecordMaker::Input(uint32_t id, bool carried) {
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
std::pair<uint32_t, const FolderRecord*> RecordMaker::Folder(const std::string& path) {
  const uint32_t id = next_.paths.Intern(path);
  if (const auto it = next_.folders.find(id); it != next_.folders.end()) {
    return {id, &it->second};
  }
  FolderRecord record;
  if (const auto it = snapshot_.folders.find(path); it != snapshot_.folders.end()) {
    record = it->second;
  } else if (const auto it = listed_.find(id); it != listed_.end()) {
    record = std::move(it->second);
  } else if (previous_ && previous_->folders.count(id)) {
    record = previous_->folders.at(id);
  } else {
    const FileStamp stamp = files_.Stamp(path);
    record = RecordListing(files_.List(path), path);
    record.stamp = stamp;
    record.listed_ns = since_;
    record.known =
        stamp.exists ? Settled(stamp, since_) && files_.Stamp(path) == stamp : MissingStill(path);
  }
  return {id, &next_.folders.emplace(id, std::move(record)).first->second};
}

// A folder missing now is known to be missing, however lately the folders
// above it changed: whatever it held while the bundler ran and the bundler
// took from it is an input of the product, and one that is gone now makes
// the next build make the product again; what it held and the bundler left
// alone changed nothing. (A paths target not made yet then costs a rebuild
// no more than any other folder.) Asked again after the listing.
bool RecordMaker::MissingStill(const std::string& path) { return !files_.Stamp(path).exists; }

void RecordMaker::MadeNow(SourceScript& made) {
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

void RecordMaker::Carried(const SourceScript& made) {
  for (uint32_t id : made.inputs) Input(id, true);
  for (uint32_t id : made.folders) Folder(next_.paths.Path(id));
  for (uint32_t id : made.above) Folder(next_.paths.Path(id));
}

void RecordMaker::RecordSettings() {
  std::unordered_set<std::string> folders;
  std::unordered_set<uint32_t> resolver_folders;
  std::vector<std::string> dirs;
  for (const auto& [id, record] : next_.inputs) dirs.push_back(base::DirName(next_.paths.Path(id)));
  for (std::string dir : dirs) {
    // Up to the root, which the bundler looks in too.
    while (folders.insert(dir).second) {
      for (const char* name : kSettingsFiles) {
        const std::string path = base::JoinPath({dir, name});
        const FileStamp stamp = files_.Stamp(path);
        next_.settings.emplace(path, stamp);
        if (!stamp.exists || std::string_view(name) == "package.json") continue;
        const SettingsChain chain = FollowSettingsChain(files_, path);
        next_.settings.insert(chain.probes.begin(), chain.probes.end());
        for (const std::string& resolver : chain.resolver_folders) {
          const uint32_t folder_id = Folder(resolver).first;
          if (resolver_folders.insert(folder_id).second) {
            next_.resolver_folders.push_back(folder_id);
          }
        }
      }
      if (dir == "/" || dir == ".") break;
      dir = base::DirName(dir);
    }
  }
}

// A settings file that is absent has nothing to settle: one appearing
// later moves its stamp from none.
bool RecordMaker::SettingsSettled() const {
  for (const auto& [path, stamp] : next_.settings) {
    if (stamp.exists && !Settled(stamp, since_)) return false;
  }
  return true;
}

bool RecordMaker::Settings() {
  RecordSettings();
  return SettingsSettled();
}

}  // namespace bundler
