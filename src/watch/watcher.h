#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "watch/file_events.h"
#include "watch/listing.h"

namespace watch {

// The error handed over when a watch's root no longer exists.
inline constexpr char kRootDeletedError[] = "error: watched file or folder deleted";

// How long file events must have been quiet before the cycle they wake runs
// (an editor may save in several steps: a truncation then the text, a
// removal then a new file), and how long a stream of them may put it off.
inline constexpr std::chrono::milliseconds kEventQuiet{20};
inline constexpr std::chrono::milliseconds kEventSettleMost{100};
// While file events tell where to look, how long at most between two
// listings of everything.
inline constexpr std::chrono::milliseconds kWholeListingPause{5000};

// When cycles run (see Watcher::Start).
struct Pace {
  // From the end of one cycle to the next, polling alone.
  std::chrono::milliseconds pause;
  // While file events tell where to look, from one cycle that lists
  // everything to the next (at least `pause`).
  std::chrono::milliseconds whole_pause = kWholeListingPause;
  // How long file events must have been quiet before the cycle they wake,
  // and how long a stream of them may put it off.
  std::chrono::milliseconds event_quiet = kEventQuiet;
  std::chrono::milliseconds event_settle_most = kEventSettleMost;
};

enum class Op {
  kCreate,  // in the new listing only
  kRemove,  // in the previous listing only (a rename is a remove plus a create)
  kModify,  // in both, with a different modification time, or written since (file events)
  kChmod,   // in both, same modification time, other mode bits
};

struct Event {
  Op op = Op::kModify;
  std::string path;  // absolute
  std::string name;  // last element of the path
  bool is_dir = false;
  std::chrono::system_clock::time_point mtime;  // the new one (the last known one for kRemove)
};

// One thing the watcher hands to its receiver.
struct Handoff {
  enum class Kind { kEvent, kError, kClosed };
  Kind kind = Kind::kClosed;
  Event event;        // kEvent
  std::string error;  // kError: kRootDeletedError or the failure's own text
};

// A polling file-system watcher. Configure it and register the watches first,
// then run Start on a thread of its own and take what it hands over with Next
// on another.
//
// A cycle lists the watches and compares the listing with the snapshot of
// the previous one, in path order. Without file events every cycle lists all
// watches afresh, each `pause` after the last. With them (Linux inotify on
// the watched folders), a cycle runs once the events have been quiet for a
// moment and lists again only the folders they named: a folder whose own
// entries changed, one level; one that appeared or went, whole. A listing of
// everything still runs when events were lost (the queue overflowed), when
// a root changed itself, and every while (see Start), so that a change no
// event told of is found all the same. Where
// events can't be had (inotify fails, the limit of watches is reached, a
// root on a network file system), polling alone goes on, logged once. One
// thing only events can tell: a tracked file written since the last cycle
// whose modification time did not move (a tool that puts it back, two saves
// within one tick of a coarse clock) is reported as modified all the same.
//
// A cycle whose listing fails for a temporary reason (out of descriptors or
// memory) is missed: the failure is logged, once for a run of such cycles,
// nothing is handed over, and the next complete listing is compared with the
// last complete one. Reports and errors are handed over one at a time, each
// waiting until the receiver takes it: nothing is queued, and a receiver
// that does not take makes the poller wait.
//
// Thread safety: Next, NextFor and Close may be called from any thread while
// polling runs. Configuration and registration may be called at any time; a
// registration waits for a running cycle's listing. Only one thread polls.
class Watcher {
 public:
  Watcher() = default;
  ~Watcher();  // closes; the polling thread must have been joined first
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // At most `n` reports per cycle; the cycle stops at the first change beyond
  // them, and they need no report of their own. Zero or less: no limit (the
  // default).
  void SetMaxEvents(int n);
  // Report Op::kModify only. Other changes are then neither reported nor
  // counted against the limit.
  void FilterModifyOnly();
  // Tracks only entries whose own name (the last path element) matches, with
  // regex_search; several filters track an entry that matches any of them.
  void AddNameFilter(std::regex pattern);
  // Called on the polling thread at the end of every cycle that listed all
  // watches, once everything it handed over has been taken, with the number
  // of items; not for a cycle missed for a temporary failure. It lets a test
  // know that a change has been looked at even when nothing was reported.
  void SetCycleObserver(std::function<void(int reports)> observer);
  // The system calls behind file events; a test makes them fail. Takes
  // effect at Start.
  void SetInotifyCalls(InotifyCalls calls);

  // Register a watch: the root made absolute, and its direct entries
  // (AddFolder) or every level below it, without following symbolic links
  // (AddRecursive). Lists the root at once into the snapshot; fails when the
  // root cannot be listed.
  base::Status AddFolder(const std::string& root);
  base::Status AddRecursive(const std::string& root);

  // Polls until Close: the first cycle at once, each later one the pace's
  // pause after the previous ended, or sooner when file events wake it once
  // they settle; while events tell where to look, a cycle that lists
  // everything comes the whole pause after the previous. Blocks the calling
  // thread meanwhile. Fails only when polling cannot start: a pause that is
  // not positive, or a second start.
  base::Status Start(Pace pace);

  // Runs one cycle on the calling thread, hand-offs included (Start calls it;
  // tests drive cycles with it). Must not run alongside Start.
  void PollOnce();

  // Waits for the next hand-off. After Close it returns kClosed, every time.
  Handoff Next();
  // Like Next, but gives up after `timeout` and returns nothing.
  std::optional<Handoff> NextFor(std::chrono::milliseconds timeout);

  // Ends polling: a pause or a waiting hand-off is cut short (its item is
  // dropped), Start returns, and receivers get kClosed. Does not wait.
  void Close();

 private:
  struct Watch {
    std::string root;
    bool recursive = false;
  };

  base::Status Add(const std::string& root, bool recursive);
  // Lists every watch, or with `where_told` only what file events named
  // since the last cycle, and compares that with the snapshot; updates the
  // snapshot unless listing failed. Returns what to hand over.
  std::vector<Handoff> Scan(bool where_told);
  // With scan_mutex_ held: lists again what the news name, into `now`, and
  // takes what the snapshot holds there into `before`.
  base::Status ListWhereTold(Snapshot* before, Snapshot* now) const;
  // A cycle: Scan, the hand-offs, the cycle observer.
  void Cycle(bool where_told);
  // With scan_mutex_ held: whether file events saw `path` written since the
  // last listing, which found it as `before`.
  bool WrittenSince(const std::string& path, const EntryInfo& before, const EntryInfo& now) const;
  // Returns false when the watcher was closed before the receiver took it.
  bool HandOver(Handoff item);
  // With mutex_ held and the slot full or the watcher closed.
  Handoff TakeLocked();

  // On the polling thread. Starts file events on every watch registered so
  // far; logs why when they can't be had.
  void OpenEvents();
  // Gives file events the watches registered since; false when that ended them.
  bool EventsTakeNewRoots();
  // Logs why file events ended and goes on polling alone.
  void EndEvents(const base::Status& why);
  // Waits for the next cycle's turn: `pause` from now, or sooner once file
  // events that concern tracked entries have settled.
  enum class Turn { kClosed, kPause, kEvents };
  Turn WaitForCycle(std::chrono::milliseconds pause, const Pace& pace);

  // Guards the watches, the settings and the snapshot; held for a whole
  // listing and comparison, never during a hand-off.
  std::mutex scan_mutex_;
  std::vector<Watch> watches_;
  NameFilter filter_;
  int max_events_ = 0;
  bool modify_only_ = false;
  std::function<void(int)> cycle_observer_;
  Snapshot snapshot_;
  // What file events told since the last complete listing.
  EventNews news_;
  // Set while cycles are being missed for a temporary failure, so that a
  // run of them is logged once.
  bool missing_cycles_ = false;
  InotifyCalls inotify_calls_;

  // The polling thread's own: null when polling alone.
  std::unique_ptr<FileEvents> events_;
  size_t evented_roots_ = 0;  // watches_ handed to events_ so far

  // Guards the hand-off slot and the lifecycle flags.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Handoff> slot_;
  std::uint64_t handed_ = 0;  // items put in the slot so far
  std::uint64_t taken_ = 0;   // items receivers took so far
  bool started_ = false;
  bool closed_ = false;
  // Readable once closed: ends a wait for file events. Made by Start.
  base::UniqueFd wake_fd_;
};

}  // namespace watch
