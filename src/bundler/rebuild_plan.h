#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bundler/file_probe.h"
#include "bundler/file_stamp.h"
#include "bundler/script_graph.h"

namespace bundler {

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
  std::vector<uint32_t> inputs;  // in the record's PathTable
};

using Listing = std::map<std::string, FileStamp>;

// What a build sees before it bundles anything.
struct Snapshot {
  int64_t taken_ns = 0;
  bool complete = true;  // every folder could be listed
  Listing tree;          // below src, by path relative to it; folders by kind alone
  Listing top;           // the files at the top of the project and working folders
                         // that the bundler could read
  std::string bundler;   // the bundler's identity
};

// What one build leaves for the next: for each buildable source's script,
// the files written for it and every file it was made from, with their
// stamps and digests; and what else could change a script (the listing of
// src, the files at the top of the project and working folders, the
// bundler's settings files, the bundler).
struct BuildRecord {
  std::string out_dir;
  // Which names were refused follows from the ids: the check reads nothing else.
  std::vector<std::string> entry_ids;
  PathTable paths;
  std::vector<SourceScript> scripts;  // one per buildable entry
  std::unordered_map<uint32_t, InputRecord> inputs;
  Listing tree;
  Listing top;
  Listing settings;
  std::string bundler;
};

// What this build is, as the planner compares it with the record.
struct BuildShape {
  std::string out_dir;
  std::string src_dir;
  std::vector<std::string> entry_ids;
  size_t buildable = 0;  // how many entries have names that can be built
};

// A rebuild's plan: either a full build, with why, or which of the previous
// build's scripts can be carried.
struct RebuildPlan {
  std::string full;         // non-empty: build everything, for this reason
  std::vector<bool> carry;  // per buildable entry, when not full
  // Inputs rewritten with the bytes they had: their new stamps, once
  // settled, stand for the recorded digests.
  std::vector<std::pair<uint32_t, FileStamp>> restamped;
};

// Decides from the previous build's record, what this build sees and the
// files' stamps and digests (through `files`, which also gives the clock)
// which scripts a rebuild can carry. Anything it can't be sure of makes it a
// full build. Reads nothing else and changes nothing.
RebuildPlan PlanRebuild(const BuildRecord* previous, const Snapshot& now, const BuildShape& shape,
                        FileProbe& files);

}  // namespace bundler
