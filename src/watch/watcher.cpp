#include "watch/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/duration.h"
#include "base/io.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"

namespace watch {
namespace {

Handoff EventHandoff(Op op, const std::string& path, const EntryInfo& info) {
  Handoff item;
  item.kind = Handoff::Kind::kEvent;
  item.event.op = op;
  item.event.path = path;
  item.event.name = base::BaseName(path);
  item.event.is_dir = info.is_dir;
  item.event.mtime = info.mtime;
  return item;
}

Handoff ErrorHandoff(std::string text) {
  Handoff item;
  item.kind = Handoff::Kind::kError;
  item.error = std::move(text);
  return item;
}

}  // namespace

Watcher::~Watcher() { Close(); }

void Watcher::SetMaxEvents(int n) {
  std::lock_guard lock(scan_mutex_);
  max_events_ = n;
}

void Watcher::FilterModifyOnly() {
  std::lock_guard lock(scan_mutex_);
  modify_only_ = true;
}

void Watcher::AddNameFilter(std::regex pattern) {
  std::lock_guard lock(scan_mutex_);
  filter_.patterns.push_back(std::move(pattern));
}

void Watcher::SetCycleObserver(std::function<void(int reports)> observer) {
  std::lock_guard lock(scan_mutex_);
  cycle_observer_ = std::move(observer);
}

void Watcher::SetInotifyCalls(InotifyCalls calls) {
  std::lock_guard lock(scan_mutex_);
  inotify_calls_ = std::move(calls);
}

base::Status Watcher::AddFolder(const std::string& root) { return Add(root, false); }

base::Status Watcher::AddRecursive(const std::string& root) { return Add(root, true); }

base::Status Watcher::Add(const std::string& root, bool recursive) {
  std::string absolute;
  if (base::Status made = AbsoluteRoot(root, &absolute); !made.ok()) return made;
  std::lock_guard lock(scan_mutex_);
  // Listed into a copy, so a failed registration leaves the snapshot as it was.
  Snapshot listing = snapshot_;
  if (base::Status listed = ListRoot(absolute, recursive, filter_, &listing); !listed.ok()) {
    return listed;
  }
  snapshot_ = std::move(listing);
  watches_.push_back(Watch{absolute, recursive});
  return base::OkStatus();
}

base::Status Watcher::Start(Pace pace) {
  if (pace.pause <= std::chrono::milliseconds::zero()) {
    return base::Status::Error("watcher: polling pause must be positive, got " +
                               base::FormatDuration(pace.pause));
  }
  {
    std::lock_guard lock(mutex_);
    if (started_) return base::Status::Error("watcher: polling already started");
    started_ = true;
  }
  // Before the first listing: a change made after it raises an event.
  OpenEvents();
  bool where_told = false;
  for (;;) {
    Cycle(where_told);
    // The pause counts from the end of the cycle, hand-offs included.
    const Turn turn =
        WaitForCycle(events_ ? std::max(pace.pause, pace.whole_pause) : pace.pause, pace);
    if (turn == Turn::kClosed) return base::OkStatus();
    where_told = turn == Turn::kEvents && events_ != nullptr;
  }
}

void Watcher::OpenEvents() {
  InotifyCalls calls;
  {
    std::lock_guard lock(scan_mutex_);
    calls = inotify_calls_;
  }
  auto events = std::make_unique<FileEvents>();
  if (base::Status opened = events->Open(calls); !opened.ok()) {
    EndEvents(opened);
    return;
  }
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    EndEvents(base::Status::Error("eventfd: " + base::Status::Errno(errno).message(), errno));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    wake_fd_ = std::move(wake);
  }
  events_ = std::move(events);
  EventsTakeNewRoots();
}

bool Watcher::EventsTakeNewRoots() {
  std::vector<Watch> fresh;
  {
    std::lock_guard lock(scan_mutex_);
    fresh.assign(watches_.begin() + static_cast<std::ptrdiff_t>(evented_roots_), watches_.end());
    evented_roots_ = watches_.size();
  }
  for (const Watch& watch : fresh) {
    if (base::Status added = events_->AddRoot(watch.root, watch.recursive); !added.ok()) {
      EndEvents(added);
      return false;
    }
  }
  return true;
}

void Watcher::EndEvents(const base::Status& why) {
  base::Log("watcher: file events not available, polling alone: " +
            base::EscapeControls(why.message()));
  events_.reset();
}

Watcher::Turn Watcher::WaitForCycle(std::chrono::milliseconds pause, const Pace& pace) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point due = Clock::now() + pause;
  const std::chrono::milliseconds quiet = pace.event_quiet;
  const std::chrono::milliseconds most = pace.event_settle_most;
  {
    // A Close before the wake descriptor was made didn't signal it.
    std::lock_guard lock(mutex_);
    if (closed_) return Turn::kClosed;
  }
  // The first and the last event of a change that concerns tracked entries.
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  // The pause's own turn lists everything.
  auto turn = [&] { return first && Clock::now() < due ? Turn::kEvents : Turn::kPause; };
  while (events_ && EventsTakeNewRoots()) {
    Clock::time_point until = due;
    if (first) until = std::min({due, last + quiet, *first + most});
    // Checked before waiting, so that a stream of events can't put it off.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return turn();
    struct pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {events_->fd(), POLLIN, 0}};
    const int timeout =
        static_cast<int>(std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
    const int ready = base::RetryOnInterrupt([&] { return ::poll(fds, 2, timeout); });
    if (ready < 0) {
      EndEvents(base::Status::Error("poll: " + base::Status::Errno(errno).message(), errno));
      break;
    }
    if (fds[0].revents != 0) return Turn::kClosed;
    if (ready == 0) return turn();  // its turn, or the events settled
    bool wake = false;
    bool saved = false;
    base::Status read;
    {
      std::lock_guard lock(scan_mutex_);
      read = events_->ReadQueued(filter_, &wake, &news_);
      saved = news_.saved;
    }
    if (!read.ok()) {
      EndEvents(read);
      break;
    }
    if (wake) {
      last = Clock::now();
      if (!first) first = last;
      // What an editor does last: the cycle can look now.
      if (saved) return Turn::kEvents;
    }
  }
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, due, [this] { return closed_; }) ? Turn::kClosed : Turn::kPause;
}

void Watcher::PollOnce() { Cycle(false); }

void Watcher::Cycle(bool where_told) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  std::vector<Handoff> found = Scan(where_told);
  for (Handoff& item : found) {
    if (!HandOver(std::move(item))) return;
  }
  std::function<void(int)> observer;
  {
    // Only Scan sets missing_cycles_, and only on this thread: it still says
    // how this cycle's listing went.
    std::lock_guard lock(scan_mutex_);
    if (!missing_cycles_) observer = cycle_observer_;
  }
  if (observer) observer(static_cast<int>(found.size()));
}

std::vector<Handoff> Watcher::Scan(bool where_told) {
  std::lock_guard lock(scan_mutex_);
  where_told = where_told && !news_.everything;
  // What the snapshot holds where this cycle looks (all of it, or a copy of
  // the parts the news name), and what is there now.
  Snapshot part;
  Snapshot listing;
  base::Status listed = base::OkStatus();
  if (where_told) {
    listed = ListWhereTold(&part, &listing);
  } else {
    for (const Watch& watch : watches_) {
      listed = ListRoot(watch.root, watch.recursive, filter_, &listing);
      if (!listed.ok()) break;
    }
  }
  if (!listed.ok()) {
    // The snapshot stays as it was: there is no complete listing to compare.
    if (IsTemporary(listed)) {
      if (!missing_cycles_) base::Log("watcher: missed a polling cycle: " + listed.message());
      missing_cycles_ = true;
      return {};
    }
    return {ErrorHandoff(IsRootGone(listed) ? kRootDeletedError : listed.message())};
  }
  missing_cycles_ = false;
  const Snapshot& previous = where_told ? part : snapshot_;

  // Both maps are sorted by path: one merge pass finds every difference in
  // path order. The listing is complete before the first report goes out, so
  // reporting after the comparison is the same as reporting during it.
  std::vector<Handoff> found;
  auto add = [&](Op op, const std::string& path, const EntryInfo& info) {
    if (modify_only_ && op != Op::kModify) return true;
    if (max_events_ > 0 && static_cast<int>(found.size()) == max_events_) return false;
    found.push_back(EventHandoff(op, path, info));
    return true;
  };
  auto before = previous.begin();
  auto now = listing.begin();
  bool more = true;
  while (more && (before != previous.end() || now != listing.end())) {
    if (now == listing.end() || (before != previous.end() && before->first < now->first)) {
      more = add(Op::kRemove, before->first, before->second);
      ++before;
    } else if (before == previous.end() || now->first < before->first) {
      more = add(Op::kCreate, now->first, now->second);
      ++now;
    } else {
      if (before->second.mtime != now->second.mtime ||
          WrittenSince(now->first, before->second, now->second)) {
        more = add(Op::kModify, now->first, now->second);
      } else if (before->second.mode != now->second.mode) {
        more = add(Op::kChmod, now->first, now->second);
      }
      ++before;
      ++now;
    }
  }
  // Replaced also when the cycle stopped early: the changes it left unreported
  // are older than the work the first report starts.
  if (where_told) {
    for (const auto& [path, info] : part) snapshot_.erase(path);
    snapshot_.merge(listing);
  } else {
    snapshot_ = std::move(listing);
  }
  news_.Clear();
  return found;
}

namespace {

// Whether `path` lies directly in `folder`.
bool DirectlyIn(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

// Copies into `out` what `snapshot` holds directly in `folder`, or with
// `whole` anywhere below it. Paths sort a folder's entries together, each
// subfolder's below it together: a subfolder not wanted is stepped over in
// one seek ('0' follows '/').
void TakePart(const Snapshot& snapshot, const std::string& folder, bool whole, Snapshot* out) {
  const std::string prefix = folder + "/";
  auto it = snapshot.lower_bound(prefix);
  while (it != snapshot.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    const size_t slash = it->first.find('/', prefix.size());
    if (whole || slash == std::string::npos) {
      out->insert(*it);
      ++it;
    } else {
      it = snapshot.lower_bound(it->first.substr(0, slash) + "0");
    }
  }
}

}  // namespace

base::Status Watcher::ListWhereTold(Snapshot* before, Snapshot* now) const {
  auto is_root = [&](const std::string& path) {
    return std::any_of(watches_.begin(), watches_.end(),
                       [&](const Watch& watch) { return watch.root == path; });
  };
  // A folder that is gone, or is no folder now (a link put in its place is
  // never followed below a root), holds nothing.
  auto list = [&](const std::string& folder, bool whole, Snapshot* into) -> base::Status {
    struct stat st;
    if (!is_root(folder) && (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      return base::OkStatus();
    }
    Snapshot listed;
    base::Status status = ListRoot(folder, whole, filter_, &listed);
    if (!status.ok()) return IsRootGone(status) && !is_root(folder) ? base::OkStatus() : status;
    // The folder's own entry belongs to its parent's part.
    listed.erase(folder);
    into->merge(listed);
    return base::OkStatus();
  };
  for (const std::string& tree : news_.trees) {
    TakePart(snapshot_, tree, true, before);
    if (base::Status listed = list(tree, true, now); !listed.ok()) return listed;
  }
  for (const std::string& folder : news_.folders) {
    TakePart(snapshot_, folder, false, before);
    Snapshot level;
    if (base::Status listed = list(folder, false, &level); !listed.ok()) return listed;
    for (auto& [path, info] : level) {
      if (DirectlyIn(path, folder)) now->insert_or_assign(path, info);
    }
  }
  return base::OkStatus();
}

bool Watcher::WrittenSince(const std::string& path, const EntryInfo& before,
                           const EntryInfo& now) const {
  if (news_.written.empty()) return false;
  // A write the last listing already saw (its event read only after it)
  // left the change time where that listing found it. A clock of whole
  // seconds can't tell that from a second write in the same second: there
  // the event alone decides, and a build too many is the price.
  const bool coarse = now.ctime.time_since_epoch() % std::chrono::seconds(1) ==
                      std::chrono::system_clock::duration::zero();
  return (before.ctime != now.ctime || coarse) && news_.written.count(path) != 0;
}

bool Watcher::HandOver(Handoff item) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !slot_; });
  if (closed_) return false;
  slot_ = std::move(item);
  std::uint64_t ticket = ++handed_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
  if (taken_ >= ticket) return true;
  slot_.reset();
  return false;
}

Handoff Watcher::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || slot_.has_value(); });
  return TakeLocked();
}

std::optional<Handoff> Watcher::NextFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return closed_ || slot_.has_value(); })) {
    return std::nullopt;
  }
  return TakeLocked();
}

Handoff Watcher::TakeLocked() {
  if (closed_) return Handoff{};
  Handoff item = std::move(*slot_);
  slot_.reset();
  ++taken_;
  changed_.notify_all();
  return item;
}

void Watcher::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  if (wake_fd_) {
    const std::uint64_t one = 1;
    // Can't fail: the counter is far from its limit, and a full one would
    // be readable already.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_.get(), &one, sizeof one);
  }
}

}  // namespace watch
