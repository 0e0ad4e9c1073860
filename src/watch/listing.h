#pragma once

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace watch {

// What a listing records about one tracked entry.
struct EntryInfo {
  std::chrono::system_clock::time_point mtime;  // full precision of the file system
  // The inode's change time: moved by every write, and nobody can set it
  // back. Tells a cycle whether an entry that file events saw written has
  // changed since the last listing, when its modification time says not.
  std::chrono::system_clock::time_point ctime;
  unsigned mode = 0;  // st_mode: type and permission bits
  bool is_dir = false;
};

// Tracked entries keyed by absolute path; std::map keeps them sorted by path,
// which gives every comparison a fixed order.
using Snapshot = std::map<std::string, EntryInfo>;

// An entry is tracked when its own name (never its whole path) matches one of
// the patterns; with no pattern every entry is tracked.
struct NameFilter {
  std::vector<std::regex> patterns;
  bool Matches(std::string_view name) const;
};

// Adds the tracked entries of one watch to `out`: the root itself when its name
// matches, then its direct entries, and with `recursive` every level below,
// descending into every subfolder whatever its name. The root is followed when
// it is a symbolic link; nothing below it is. Entries that vanish while the
// listing runs are left out without an error. `root` must be absolute and clean.
// A failure reads "<operation> <path>: <reason>".
base::Status ListRoot(const std::string& root, bool recursive, const NameFilter& filter,
                      Snapshot* out);

// A failure of ListRoot because the root (or a folder above it) no longer exists.
bool IsRootGone(const base::Status& status);
// A failure that says nothing about the tree and may be gone by the next
// cycle: out of descriptors or memory, an interrupted call.
bool IsTemporary(const base::Status& status);

// Sets `absolute` to `root` made absolute against the working folder, then
// cleaned; fails when the working folder cannot be read.
base::Status AbsoluteRoot(const std::string& root, std::string* absolute);

}  // namespace watch
