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

// What file events told since a cycle last looked: where the next cycle
// must look, and what only events can tell.
struct EventNews {
  // Tracked files written, made or renamed into place: modified even when
  // their modification time did not move (a tool that puts it back, two
  // saves within one tick of a coarse clock), which polling alone can't see.
  std::set<std::string> written;
  // Folders whose own tracked entries changed: listed again, one level.
  std::set<std::string> folders;
  // Folders that appeared or went below a recursive root: listed again whole.
  std::set<std::string> trees;
  // Events were lost, or a root changed itself: only a whole listing tells.
  bool everything = false;
  // A tracked file was closed after writing, or renamed into place: the
  // last step of a save, so its cycle need not wait for the events to
  // settle.
  bool saved = false;

  void Clear() { *this = EventNews{}; }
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
  // folder whose event was lost stays without its watch), and adds to
  // `news` where that was. Fails like AddRoot for a new folder, or when
  // reading fails.
  base::Status ReadQueued(const NameFilter& filter, bool* wake, EventNews* news);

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
