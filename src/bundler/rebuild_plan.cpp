#include "bundler/rebuild_plan.h"

#include <unordered_set>

#include "base/path.h"

namespace bundler {

namespace {

RebuildPlan Full(std::string reason) {
  RebuildPlan plan;
  plan.full = std::move(reason);
  return plan;
}

char KindLetter(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile:
      return 'f';
    case EntryKind::kFolder:
      return 'd';
    case EntryKind::kLink:
      return 'l';
    case EntryKind::kOther:
      break;
  }
  return 'o';
}

void AddEntry(base::Hasher& hasher, const FolderEntry& entry) {
  const char kind = KindLetter(entry.kind);
  hasher.Add(std::string_view(&kind, 1));
  hasher.Add(entry.name);
  hasher.Add(std::string_view("\0", 1));
  hasher.Add(entry.target);
  hasher.Add("\n");
}

bool IsSettingsName(std::string_view name) {
  return name == "node_modules" || name == "package.json" || name == "tsconfig.json" ||
         name == "jsconfig.json";
}

// The resolver's own lookups, and what the program's shim module is
// resolved with: the extensions it tries, and those an import names.
constexpr std::string_view kReadable[] = {".ts",  ".tsx", ".mts", ".cts",  ".js",
                                          ".jsx", ".mjs", ".cjs", ".json", ".css"};

}  // namespace

bool CouldBeRead(std::string_view name) {
  for (std::string_view extension : kReadable) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

FolderRecord RecordListing(const std::optional<std::vector<FolderEntry>>& entries,
                           const std::string& folder) {
  FolderRecord record;
  record.known = true;
  if (!entries) {
    record.whole = record.above = base::DigestOfBytes("cannot be listed");
    return record;
  }
  const bool is_node_modules = base::BaseName(folder) == "node_modules";
  base::Hasher whole;
  base::Hasher above;
  for (const FolderEntry& entry : *entries) {
    const bool link = entry.kind == EntryKind::kLink;
    const bool folder_like = link || entry.kind == EntryKind::kFolder;
    AddEntry(whole, entry);
    if (link || IsSettingsName(entry.name)) AddEntry(above, entry);
    if (folder_like &&
        (entry.name == "node_modules" || (is_node_modules && entry.name.starts_with("@")))) {
      record.nested.push_back(entry.name);
    }
  }
  record.whole = whole.Finish();
  record.above = above.Finish();
  return record;
}

namespace {

// Why nothing of the record can be carried, whatever the sources' own files
// say; empty when something may be.
std::string WhyFull(const BuildRecord& previous, const Snapshot& now, const BuildShape& shape,
                    FileProbe& files) {
  if (previous.scripts.size() != shape.buildable) return "the buildable sources changed";
  if (previous.out_dir != shape.out_dir) return "another output folder";
  if (previous.entry_ids != shape.entry_ids) return "the sources changed";
  if (!now.complete) return "the project could not be listed";
  if (now.bundler != previous.bundler) return "another bundler";
  if (now.top != previous.top) return "a file at the top of the project changed";
  // A link below src that was added, removed or re-pointed can stand for a
  // whole source folder, or bring files in under names no script was made
  // from.
  if (now.links != previous.links) return "a link below src changed";
  for (const auto& [path, stamp] : previous.settings) {
    if (files.Stamp(path) != stamp) return "a settings file changed";
  }
  return "";
}

// What changed since the record, by path number.
struct Changes {
  std::unordered_set<uint32_t> whole;  // folders whose whole listing changed
  std::unordered_set<uint32_t> above;  // ... whose entries for the resolver changed
  std::unordered_set<uint32_t> inputs;
  // Of those, the ones the last build could not vouch for (changed just
  // before it, or unreadable then): read again, whatever they hold now.
  std::unordered_set<uint32_t> unsure;
};

// The folders' listings: by the stamp where it tells, else listed again
// (kept in plan.listed).
void CompareFolders(const BuildRecord& previous, const Snapshot& now, FileProbe& files,
                    int64_t now_ns, RebuildPlan& plan, Changes& changes) {
  for (const auto& [id, record] : previous.folders) {
    const std::string& path = previous.paths.Path(id);
    FolderRecord listed;
    const FolderRecord* current = nullptr;
    if (const auto it = now.folders.find(path); it != now.folders.end()) {
      current = &it->second;
    } else {
      const FileStamp stamp = files.Stamp(path);
      if (record.known && stamp == record.stamp && Settled(stamp, record.listed_ns)) continue;
      listed = RecordListing(files.List(path), path);
      listed.stamp = stamp;
      listed.listed_ns = now_ns;
      current = &listed;
    }
    if (!record.known || current->whole != record.whole) changes.whole.insert(id);
    if (!record.known || current->above != record.above) changes.above.insert(id);
    if (!record.known) changes.unsure.insert(id);
    if (current == &listed) plan.listed.emplace_back(id, std::move(listed));
  }
}

// The inputs themselves, by their stamps where they tell, else by content
// (those rewritten as they were kept in plan.restamped).
void CompareInputs(const BuildRecord& previous, FileProbe& files, int64_t now_ns, RebuildPlan& plan,
                   Changes& changes) {
  for (const auto& [id, record] : previous.inputs) {
    const std::string& path = previous.paths.Path(id);
    const FileStamp stamp = files.Stamp(path);
    if (record.known && stamp == record.stamp) continue;
    if (record.known && stamp.exists) {
      const std::optional<base::ContentDigest> digest = files.Digest(path);
      if (digest && *digest == record.digest) {
        // Only rewritten as it was: the new stamp stands for the same bytes
        // once it has settled.
        if (Settled(stamp, now_ns)) plan.restamped.emplace_back(id, stamp);
        continue;
      }
    }
    changes.inputs.insert(id);
    if (!record.known) changes.unsure.insert(id);
  }
}

// What changed of what a product was made of, the first found: empty when
// nothing did.
std::string WhatChanged(const SourceScript& made, const Changes& changes, const PathTable& paths) {
  const auto changed = [&](uint32_t id) {
    return changes.unsure.count(id)
               ? " was not vouched for by the last build (saved just before it, or unreadable)"
               : " changed";
  };
  for (uint32_t id : made.inputs) {
    if (changes.inputs.count(id)) return paths.Path(id) + changed(id);
  }
  for (uint32_t id : made.folders) {
    if (changes.whole.count(id)) return "the folder " + paths.Path(id) + changed(id);
  }
  for (uint32_t id : made.above) {
    if (changes.above.count(id)) {
      return "what the resolver looks for in " + paths.Path(id) + changed(id);
    }
  }
  return "";
}

// Whether a change time falls within one of the build's own removals. File
// times come from the kernel's coarse clock, which may lag the clock a
// removal was timed by, and some file systems keep whole seconds: a time
// up to that much before the start counts, none after the end.
bool DuringOwnRemoval(int64_t changed_ns, const Snapshot& now) {
  const int64_t slack = TimeSlackNs(changed_ns);
  for (const auto& [start, end] : now.own_removals) {
    if (changed_ns >= start - slack && (end == kStillRunning || changed_ns <= end)) {
      return true;
    }
  }
  return false;
}

// What the previous build wrote must still be there as it was written. A
// change time that moved says only that something touched the file: the
// build's own removal of the repository before, which may still go on,
// unlinks other names of carried scripts; bytes written in place with the
// old modification time put back move it too. Outside those removals, the
// bytes tell.
bool OutputsAsWritten(const SourceScript& script, const Snapshot& now, const BuildShape& shape,
                      FileProbe& files) {
  if (script.output_digests.size() != script.outputs.size()) return false;
  for (size_t k = 0; k < script.outputs.size(); ++k) {
    const std::string path = base::JoinPath({shape.out_dir, script.outputs[k]});
    FileStamp stamp = files.Stamp(path, false);
    if (stamp == script.output_stamps[k]) continue;
    const int64_t changed_ns = stamp.changed_ns;
    stamp.changed_ns = script.output_stamps[k].changed_ns;
    if (stamp != script.output_stamps[k]) return false;
    if (DuringOwnRemoval(changed_ns, now)) continue;
    const std::optional<base::ContentDigest> digest = files.Digest(path);
    if (!digest || *digest != script.output_digests[k]) return false;
  }
  return true;
}

}  // namespace

RebuildPlan PlanRebuild(const BuildRecord* previous, const Snapshot& now, const BuildShape& shape,
                        FileProbe& files) {
  if (!previous) return Full("no previous build to carry from");
  if (std::string why = WhyFull(*previous, now, shape, files); !why.empty()) {
    return Full(std::move(why));
  }
  RebuildPlan plan;
  const int64_t now_ns = files.NowNs();
  Changes changes;
  CompareFolders(*previous, now, files, now_ns, plan, changes);
  for (uint32_t id : previous->resolver_folders) {
    if (changes.whole.count(id)) return Full("a folder the settings resolve imports in changed");
  }
  CompareInputs(*previous, files, now_ns, plan, changes);
  const size_t count = previous->scripts.size();
  plan.carry.assign(count, false);
  plan.carry_config.assign(count, false);
  plan.why_script.assign(count, "");
  plan.why_config.assign(count, "");
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const SourceScript& script = previous->scripts[i];
    std::string& why = plan.why_script[i];
    if (!script.written) why = "the last build left it without its script";
    if (why.empty()) why = WhatChanged(script, changes, previous->paths);
    if (why.empty() && !OutputsAsWritten(script, now, shape, files)) {
      why = "its published script is not as the last build wrote it";
    }
    plan.carry[i] = why.empty();
    std::string& why_config = plan.why_config[i];
    if (i >= previous->configs.size() || !previous->configs[i].metadata) {
      why_config = "the last build kept no metadata of it";
    } else {
      why_config = WhatChanged(previous->configs[i].made_of, changes, previous->paths);
    }
    plan.carry_config[i] = why_config.empty();
    any = any || plan.carry[i] || plan.carry_config[i];
  }
  if (!any) return Full("nothing can be carried");
  return plan;
}

}  // namespace bundler
