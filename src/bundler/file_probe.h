#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bundler/file_stamp.h"

namespace bundler {

// What a rebuild learns of files without bundling them, and the clock their
// times are compared with. The program's reads the disk; a test hands in one
// whose files and clock it sets.
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  // The file's stamp; `follow` says whether a symbolic link stands for its target.
  virtual FileStamp Stamp(const std::string& path, bool follow = true) = 0;
  // A digest of the file's bytes, or nothing when it can't be read.
  virtual std::optional<uint64_t> Digest(const std::string& path) = 0;
  // The time now, on the clock file times are taken from, in nanoseconds.
  virtual int64_t NowNs() = 0;
};

// The disk and the wall clock, through StampOf, DigestOf and WallClockNs.
FileProbe& DiskProbe();

}  // namespace bundler
