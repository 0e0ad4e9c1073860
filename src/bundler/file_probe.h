#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "bundler/file_stamp.h"

namespace bundler {

enum class EntryKind { kFile, kFolder, kLink, kOther };

// One entry of a folder, as a listing shows it: a link by its own kind and
// the text it points with, not by what it points to.
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  std::string target;  // for a link

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// What a rebuild learns of files without bundling them, and the clock their
// times are compared with. The program's reads the disk; a test hands in one
// whose files and clock it sets.
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  // The file's stamp; `follow` says whether a symbolic link stands for its target.
  virtual FileStamp Stamp(const std::string& path, bool follow = true) = 0;
  // A digest of the file's bytes, or nothing when it can't be read.
  virtual std::optional<base::ContentDigest> Digest(const std::string& path) = 0;
  // The folder's entries sorted by name, or nothing when it can't be listed.
  virtual std::optional<std::vector<FolderEntry>> List(const std::string& folder) = 0;
  // The file's bytes, or nothing when it can't be read.
  virtual std::optional<std::string> Read(const std::string& path) = 0;
  // The time now, on the clock file times are taken from, in nanoseconds.
  virtual int64_t NowNs() = 0;
};

// The disk and the wall clock.
FileProbe& DiskProbe();

}  // namespace bundler
