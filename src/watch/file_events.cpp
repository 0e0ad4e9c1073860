#include "watch/file_events.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "base/io.h"
#include "base/path.h"

namespace watch {
namespace {

constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_EXCL_UNLINK;
constexpr std::uint32_t kEntriesChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// What puts other bytes under a name. A change of times or mode alone is not
// among them: the listing sees those for itself.
constexpr std::uint32_t kBytesChanged = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

// File systems whose changes made elsewhere (by the server, by another
// machine or by the host of a virtual machine) raise no event here.
const char* NetworkFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:  // NFS_SUPER_MAGIC
      return "nfs";
    case 0x517B:      // SMB_SUPER_MAGIC
    case 0xFF534D42:  // CIFS_SUPER_MAGIC
    case 0xFE534D42:  // SMB2_SUPER_MAGIC
      return "smb";
    case 0x01021997:  // V9FS_MAGIC
      return "9p";
    case 0x00C36400:  // CEPH_SUPER_MAGIC
      return "ceph";
    case 0x5346414F:  // AFS_SUPER_MAGIC
    case 0x6B414653:  // AFS_FS_MAGIC
      return "afs";
    case 0x73757245:  // CODA_SUPER_MAGIC
      return "coda";
    default:
      return nullptr;
  }
}

// Errors that mean the path is no longer there as a folder to watch.
bool IsGone(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP;
}

base::Status AddWatchError(const std::string& path, int error_number) {
  if (error_number == ENOSPC) {
    return base::Status::Error("inotify_add_watch " + path +
                                   ": the limit of watches is reached "
                                   "(/proc/sys/fs/inotify/max_user_watches)",
                               ENOSPC);
  }
  return base::Status::PathError("inotify_add_watch", path, error_number);
}

}  // namespace

base::Status FileEvents::Open(const InotifyCalls& calls) {
  calls_ = calls;
  fd_.reset(calls_.init(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_)
    return base::Status::Error("inotify_init1: " + base::Status::Errno(errno).message(), errno);
  return base::OkStatus();
}

base::Status FileEvents::AddRoot(const std::string& root, bool recursive) {
  struct statfs fs;
  if (::statfs(root.c_str(), &fs) != 0) return base::Status::PathError("statfs", root, errno);
  if (const char* name = NetworkFileSystem(fs.f_type)) {
    return base::Status::Error(root + " is on a network file system (" + name + ")");
  }
  roots_.push_back(Watched{root, recursive, true});
  return AddTree(root, recursive, true);
}

base::Status FileEvents::AddWatch(const std::string& path, bool recursive, bool root, bool* added) {
  // Below a root, only folders are watched, and a symbolic link is never
  // followed into: the listing doesn't descend there either.
  const std::uint32_t mask = root ? kChanges : kChanges | IN_ONLYDIR | IN_DONT_FOLLOW;
  const int wd = calls_.add_watch(fd_.get(), path.c_str(), mask);
  *added = wd >= 0;
  // A folder gone meanwhile needs no watch; a root gone is the cycle's error
  // to report.
  if (wd < 0) return IsGone(errno) ? base::OkStatus() : AddWatchError(path, errno);
  // One folder reached twice (as both roots, or walked again after an
  // overflow) has one watch: it is recursive when either is, and its path
  // is the latest, since a folder renamed while events were lost keeps its
  // watch.
  Watched& watched = watched_[wd];
  watched.recursive = watched.recursive || recursive;
  watched.root = watched.root || root;
  watched.path = path;
  return base::OkStatus();
}

base::Status FileEvents::AddTree(const std::string& folder, bool recursive, bool root) {
  std::vector<std::string> pending = {folder};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    bool added = false;
    const bool is_root = root && path == folder;
    if (base::Status watched = AddWatch(path, recursive, is_root, &added); !watched.ok()) {
      return watched;
    }
    if (!added || !recursive) continue;
    // Everything it holds right now: the entries' types say which to descend into.
    Snapshot entries;
    if (base::Status listed = ListRoot(path, false, NameFilter{}, &entries); !listed.ok()) {
      if (IsRootGone(listed)) continue;
      return listed;
    }
    for (const auto& [entry, info] : entries) {
      if (info.is_dir && entry != path) pending.push_back(entry);
    }
  }
  return base::OkStatus();
}

void FileEvents::DropTree(const std::string& folder) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!it->second.root && (it->second.path == folder || base::IsBelow(it->second.path, folder))) {
      // Already gone when the folder was removed meanwhile; nothing to do then.
      ::inotify_rm_watch(fd_.get(), it->first);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
}

base::Status FileEvents::ReadQueued(const NameFilter& filter, bool* wake, EventNews* news) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  bool overflowed = false;
  for (;;) {
    const ssize_t size =
        base::RetryOnInterrupt([&] { return ::read(fd_.get(), buffer, sizeof buffer); });
    if (size < 0) {
      if (errno == EAGAIN) break;
      return base::Status::Error("read inotify: " + base::Status::Errno(errno).message(), errno);
    }
    for (ssize_t pos = 0; pos < size;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + pos);
      pos += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        overflowed = true;
        continue;
      }
      auto found = watched_.find(event->wd);
      if (found == watched_.end()) continue;  // a watch dropped since the event was queued
      if (event->mask & IN_IGNORED) {
        // The kernel removed the watch: its folder is gone. A root gone is
        // the cycle's error to report.
        if (found->second.root) {
          *wake = true;
          news->everything = true;
        }
        watched_.erase(found);
        continue;
      }
      const Watched watched = found->second;
      // The watched folder's own entry lies in its parent's listing; a
      // root's own is looked at only by a whole listing.
      auto own_entry_changed = [&] {
        if (watched.root) {
          news->everything = true;
        } else {
          news->folders.insert(base::DirName(watched.path));
        }
      };
      if (event->len == 0) {
        // The watched entry itself: a root moved or removed, or a change of
        // its own that the listing sees when its name is tracked.
        if (watched.root && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
          *wake = true;
          news->everything = true;
        }
        if ((event->mask & (IN_MODIFY | IN_ATTRIB)) &&
            filter.Matches(base::BaseName(watched.path))) {
          *wake = true;
          own_entry_changed();
          if (event->mask & IN_MODIFY) news->written.insert(watched.path);
        }
        continue;
      }
      const std::string name = event->name;
      if (filter.Matches(name)) {
        *wake = true;
        news->folders.insert(watched.path);
        if ((event->mask & kBytesChanged) && !(event->mask & IN_ISDIR)) {
          news->written.insert(base::JoinPath({watched.path, name}));
        }
        if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !(event->mask & IN_ISDIR)) {
          news->saved = true;
        }
      }
      // A folder's modification time follows its entries.
      if ((event->mask & kEntriesChanged) && filter.Matches(base::BaseName(watched.path))) {
        *wake = true;
        own_entry_changed();
      }
      if (!watched.recursive || !(event->mask & IN_ISDIR)) continue;
      const std::string child = base::JoinPath({watched.path, name});
      if (event->mask & (IN_MOVED_FROM | IN_DELETE)) {
        DropTree(child);
        *wake = true;
        news->trees.insert(child);
      }
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        // What it held before its watch was in place raised no event of its own.
        if (base::Status added = AddTree(child, true, false); !added.ok()) return added;
        *wake = true;
        news->trees.insert(child);
      }
    }
  }
  if (overflowed) {
    *wake = true;
    news->everything = true;
    for (const Watched& root : roots_) {
      if (base::Status added = AddTree(root.path, root.recursive, true); !added.ok()) return added;
    }
  }
  return base::OkStatus();
}

}  // namespace watch
