#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bundler/file_probe.h"
#include "bundler/rebuild_plan.h"

namespace bundler {

// Makes the record the next build needs, step by step along this one: what
// it carried keeps its records, what it made gets new ones. A folder's
// record comes from one of four places, in this order: the listings taken
// before the bundler ran (the snapshot's, then those in `listed`, which the
// plan took again), the record the plan carried from (`previous`, none for a
// full build; the plan found the folder unchanged), or a listing taken now.
// Only `next` is written to; `snapshot` and `previous` must outlive the
// maker.
class RecordMaker {
 public:
  RecordMaker(FileProbe& files, const Snapshot& snapshot, const BuildRecord* previous,
              std::vector<std::pair<uint32_t, FolderRecord>> listed, BuildRecord& next);

  // What a product made now was made of (`made.inputs`, in next's table):
  // records its inputs, each of their folders whole, every folder above them
  // for what the resolver looks for there, and the node_modules folders
  // those hold (with their scopes).
  void MadeNow(SourceScript& made);
  // A product carried from the previous build keeps the records it had.
  void Carried(const SourceScript& made);
  // The settings files beside every input and in every folder above it,
  // whether they exist or not, and what the TypeScript ones extend.
  void RecordSettings();
  // Whether every settings file recorded had settled before the build
  // began. Settings have no record of their own to mark unknown: a record
  // holding one that changed too lately must not be kept at all.
  [[nodiscard]] bool SettingsSettled() const;
  // RecordSettings, then SettingsSettled.
  [[nodiscard]] bool Settings();

 private:
  void Input(uint32_t id, bool carried);
  std::pair<uint32_t, const FolderRecord*> Folder(const std::string& path);
  bool MissingStill(const std::string& path);

  FileProbe& files_;
  const Snapshot& snapshot_;
  const BuildRecord* previous_;
  BuildRecord& next_;
  const int64_t since_;
  std::unordered_map<uint32_t, FolderRecord> listed_;
};

}  // namespace bundler
