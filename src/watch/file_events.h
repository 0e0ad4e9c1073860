#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "watch/listing.h"

namespace watch {

// The two system calls that make file events; a test replaces them to see
// the watcher without events, as on a system where they can't be had.
struct InotifyCalls {
  std::function<int(int flags)> init = ::inotify_init1;
  std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch = ::inotify_add_watch;
};

// Linux inotify on the folders a watcher lists: it tells the poller that a
// tracked entry may have changed, so that the poller runs its cycle early.
// It never says what changed; the cycle's listing decides that, as without
// events. inotify is not recursive: every folder of a tree has a watch of its
// own, taken when the folder appears and dropped when it goes.
//
// Not thread safe: the polling thread alone uses it.
class FileEvents {
 public:
  // Fails when inotify can't be had ("inotify_init1: <reason>").
  base::Status Open(const InotifyCalls& calls);

  // Watches `root` (a folder or a file), and with `recursive` every folder
  // below it, without following symbolic links below the root. Fails when
  // the root lies on a file system that doesn't report every change as an
  // event (a network one), or when a watch can't be added for a reason other
  // than its folder vanishing: the limit of watches, memory, permissions.
  base::Status AddRoot(const std::string& root, bool recursive);

  // The descriptor to wait on: readable when events are queued.
  int fd() const { return fd_.get(); }

  // Reads every queued event. Sets `*wake` when one may change what a cycle
  // finds: an entry whose name `filter` matches, the entries of a folder
  // whose own name it matches, a folder appearing in or leaving a tree
  // (taking in or dropping its watches), a root moved or removed, or a
  // queue that overflowed (then every root is walked again, so that no
  // folder whose event was lost stays without its watch). Fails like
  // AddRoot for a new folder, or when reading fails.
  //
  // Adds to `written` every tracked file that was written, made or renamed
  // into place: a cycle reports it as modified even when its modification
  // time did not move (a tool that restores it, two saves within one tick
  // of a coarse clock), which polling alone can't see.
  base::Status ReadQueued(const NameFilter& filter, bool* wake, std::set<std::string>* written);

 private:
  struct Watched {
    std::string path;
    bool recursive = false;
    bool root = false;
  };

  // Adds a watch on `folder` before listing it, so that a subfolder made
  // meanwhile is either listed or reported.
  base::Status AddTree(const std::string& folder, bool recursive, bool root);
  base::Status AddWatch(const std::string& path, bool recursive, bool root, bool* added);
  void DropTree(const std::string& folder);

  InotifyCalls calls_;
  base::UniqueFd fd_;
  std::map<int, Watched> watched_;  // by watch descriptor
  std::vector<Watched> roots_;
};

}  // namespace watch
