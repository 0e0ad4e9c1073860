#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace bundler {

// Every change a build makes to the file system goes through here: the
// staging folder and what is written into it, the exchange that publishes
// it, and the removal of what it replaced. A build's outcome depends on each
// of these landing (a full disk must never publish a cut repository), so
// tests hand in a disk that fails any one of them on demand. Failures read
// "<operation> <path>: <reason>" and carry the errno.
class Disk {
 public:
  virtual ~Disk() = default;

  // Created, or truncated and rewritten, with the permission bits (before the
  // file-creation mask).
  virtual base::Status WriteFile(const std::string& path, std::string_view data,
                                 unsigned mode = 0644);
  // A new file (never an existing one) with the bytes read from `from_fd`
  // to its end. Fails when the new file can't be made or written; a read of
  // `from_fd` that fails ends the copy, and its failure (the bare reason and
  // errno) comes back in `read`: it is the source's, not the disk's.
  virtual base::Status CopyFile(int from_fd, const std::string& to, unsigned mode,
                                base::Status* read);
  // One level; an existing folder is an error (EEXIST) for the caller to judge.
  virtual base::Status MakeFolder(const std::string& path);
  // With the missing parents; existing ones are accepted.
  virtual base::Status MakeFolders(const std::string& path);
  virtual base::Status Link(const std::string& from, const std::string& to);
  virtual base::Status Rename(const std::string& from, const std::string& to);
  // Swaps two names in one step. Fails with EINVAL or ENOSYS where the file
  // system can't.
  virtual base::Status Exchange(const std::string& a, const std::string& b);
  virtual base::Status RemoveFile(const std::string& path);
  // The tree with everything in it; links inside are removed, not followed.
  // A missing tree is no error.
  virtual base::Status RemoveTree(const std::string& path);
  // Flushes the file system that holds the folder to the device, so that
  // what was written there is known to have landed, or its failure is known.
  // The system reports only the write-back failures met since the
  // descriptor was opened: open it before the writes it vouches for.
  virtual base::Status Sync(int folder_fd, const std::string& name);
};

// The system's own.
Disk& RealDisk();

}  // namespace bundler
