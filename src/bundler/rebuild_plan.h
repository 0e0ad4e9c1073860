#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "bundler/file_probe.h"
#include "bundler/file_stamp.h"
#include "bundler/script_graph.h"

namespace bundler {

// One file some script was made from. `known` is false when the file could
// not be read, or changed while the build ran: its digest then says nothing
// and every script made from it is bundled again next time.
struct InputRecord {
  FileStamp stamp;
  base::ContentDigest digest{};
  bool known = false;
};

// What a folder's listing tells the resolver, in two views: `whole`, every
// entry, links with their targets (an import finds a file by its exact name
// before it tries extensions, so a new `util` beside `util.ts` wins, and any
// name can be one an import gives), for the folders the resolver looks into; `above`, what the
// resolver looks for in every folder above a module (node_modules, the settings files) and every
// link there, for the folders a module only lies below. `nested` names the folders below it the
// resolver also lists: its node_modules, or, in a node_modules, the package scopes. `known` is
// false when the listing may not be the one the bundler saw: every script that depends on it is
// bundled again next time.
struct FolderRecord {
  FileStamp stamp;  // taken before the listing
  int64_t listed_ns = 0;
  base::ContentDigest whole{};
  base::ContentDigest above{};
  std::vector<std::string> nested;
  bool known = false;
};

// Whether the bundler could read a file of this name as a module or as
// settings by the extensions it resolves with: the files at the top of the
// project and working folders that a build records.
bool CouldBeRead(std::string_view name);

// The record of a folder's listing; a folder that can't be listed has views
// of its own, which no listing has.
FolderRecord RecordListing(const std::optional<std::vector<FolderEntry>>& entries,
                           const std::string& folder);

struct SourceScript {
  // False when the build left the source without its script: bundled again
  // by the next one, whatever changed.
  bool written = true;
  std::vector<std::string> outputs;  // relative to the output folder
  // As published; a change time moved since (the previous repository's
  // removal unlinks other names of carried scripts) is checked by the
  // digest, in output_digests.
  std::vector<FileStamp> output_stamps;
  std::vector<uint32_t> inputs;  // in the record's PathTable
  // The folders whose listings could change how its imports resolve: those
  // it reads through whole, those above its files by what they hold for the
  // resolver. In the record's PathTable.
  std::vector<uint32_t> folders;
  std::vector<uint32_t> above;
  std::vector<base::ContentDigest> output_digests;
};

// What a source's configuration was made of (no outputs: it is evaluated
// in memory) and the metadata text its evaluation gave, carried as it is
// while nothing it was made of changes. Nothing when it gave none.
struct SourceConfig {
  SourceScript made_of;
  std::optional<std::string> metadata;
};

// Files by path, with the stamps they had when looked at.
using StampsByPath = std::map<std::string, FileStamp>;

// The end of a removal that still runs.
inline constexpr int64_t kStillRunning = INT64_MAX;

// What a build sees before it bundles anything.
struct Snapshot {
  int64_t taken_ns = 0;
  // When the build's own removals of earlier repositories ran (start, end
  // on the wall clock): they unlink other names of carried scripts, which
  // moves those scripts' change times.
  std::vector<std::pair<int64_t, int64_t>> own_removals;
  bool complete = true;  // every folder below src could be listed
  // The links below src, by path relative to it, with their targets.
  std::map<std::string, std::string> links;
  // Folders listed before the bundler runs (every folder below src and
  // those above the project), by path: such a listing is what the bundler
  // saw, or older, whatever the folder's stamp says.
  std::unordered_map<std::string, FolderRecord> folders;
  StampsByPath top;     // the files at the top of the project and working folders
                        // that the bundler could read
  std::string bundler;  // the bundler's identity
};

// What one build leaves for the next: for each buildable source's script,
// the files written for it, every file it was made from, with their stamps
// and digests, and the folders whose listings it depends on; and what else
// could change a script (the links below src, the files at the top of the
// project and working folders, the bundler's settings files and every file
// their chains of `extends` looked at, found or not, the folders those
// settings point the resolver to, the bundler).
struct BuildRecord {
  std::string out_dir;
  // Which names were refused follows from the ids: the check reads nothing else.
  std::vector<std::string> entry_ids;
  PathTable paths;
  std::vector<SourceScript> scripts;  // one per buildable entry
  std::vector<SourceConfig> configs;  // one per buildable entry
  std::unordered_map<uint32_t, InputRecord> inputs;
  std::unordered_map<uint32_t, FolderRecord> folders;
  std::vector<uint32_t> resolver_folders;
  std::map<std::string, std::string> links;
  StampsByPath top;
  StampsByPath settings;
  std::string bundler;
};

// What this build is, as the planner compares it with the record.
struct BuildShape {
  std::string out_dir;
  std::vector<std::string> entry_ids;
  size_t buildable = 0;  // how many entries have names that can be built
};

// A rebuild's plan: either a full build, with why, or which of the previous
// build's scripts and metadata can be carried.
struct RebuildPlan {
  std::string full;                // non-empty: build everything, for this reason
  std::vector<bool> carry;         // per buildable entry, when not full: its script
  std::vector<bool> carry_config;  // ... its configuration's metadata
  // ... why its script, and its metadata, are made again (the first thing
  // found that changed); empty for one carried.
  std::vector<std::string> why_script;
  std::vector<std::string> why_config;
  // Inputs rewritten with the bytes they had: their new stamps, once
  // settled, stand for the recorded digests.
  std::vector<std::pair<uint32_t, FileStamp>> restamped;
  // Folders listed again to be compared: listed before the bundler runs,
  // they can stand for what it saw.
  std::vector<std::pair<uint32_t, FolderRecord>> listed;
};

// Decides from the previous build's record, what this build sees and the
// files' stamps and digests (through `files`, which also gives the clock)
// which scripts and metadata a rebuild can carry. Anything it can't be sure of makes it a
// full build. Reads nothing else and changes nothing.
RebuildPlan PlanRebuild(const BuildRecord* previous, const Snapshot& now, const BuildShape& shape,
                        FileProbe& files);

}  // namespace bundler
