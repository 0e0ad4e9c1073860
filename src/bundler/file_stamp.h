#pragma once

#include <cstdint>
#include <string>

namespace bundler {

// What the file system tells of a file without reading it. Two equal stamps
// taken at different times mean the file was not written in between, as long
// as the first was taken after the clock had moved on from its last change
// (see Settled): a write always moves the change time forward, and nobody
// can set it back.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp; `follow` says whether a symbolic link stands for its target.
FileStamp StampOf(const std::string& path, bool follow = true);

// The time now, on the clock file times are taken from, in nanoseconds.
int64_t WallClockNs();

// Whether the file's last change lies clearly before `since_ns`, so that a
// later change can't leave the same stamp. A change made a moment after
// `since_ns` may carry an earlier time: file times come from the kernel's
// coarse clock, and some file systems keep whole seconds only (or two, on
// FAT). A stamp with no sub-second part is taken to come from such a file
// system. A file that is not settled may have changed after `since_ns`
// without its stamp showing it, and must be read again to be trusted.
bool Settled(const FileStamp& stamp, int64_t since_ns);

// How far apart two times must lie for the file system to tell them apart,
// for a stamp time like `time_ns` (whole seconds: a coarse file system).
int64_t TimeSlackNs(int64_t time_ns);

}  // namespace bundler
