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
// it carried keeps its records, what it made gets new ones. `listed` holds
// the folders the plan listed again before the bundler ran; `previous` is
// the record the plan carried from (none for a full build).
class RecordMaker {
 public:
  RecordMaker(FileProbe& files, Snapshot& snapshot, BuildRecord* previous,
              std::vector<std::pair<uint32_t, FolderRecord>> listed, BuildRecord& next);

  // What a product made now was made of (`made.inputs`, in next's table):
  // records its inputs, each of their folders whole, every folder above them
  // for what the resolver looks for there, and the node_modules folders
  // those hold (with their scopes).
  void MadeNow(SourceScript& made);
  // A product carried from the previous build keeps the records it had.
  void Carried(const SourceScript& made);
  // The settings files beside every input and in every folder above it,
  // whether they exist or not, and what the TypeScript ones extend. False
  // when one changed too lately to be vouched for.
  bool Settings();

 private:
  void Input(uint32_t id, bool carried);
  std::pair<uint32_t, const FolderRecord*> Folder(const std::string& path);
  bool Setting(const std::string& path, const FileStamp& stamp);

  FileProbe& files_;
  Snapshot& snapshot_;
  BuildRecord* previous_;
  BuildRecord& next_;
  const int64_t since_;
  std::unordered_map<uint32_t, FolderRecord> listed_;
};

}  // namespace bundler
