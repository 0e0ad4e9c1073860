#include "bundler/file_stamp.h"

#include <sys/stat.h>

#include <ctime>

namespace bundler {

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
// Longer than any tick of the kernel's coarse clock.
constexpr int64_t kClockSlackNs = 50'000'000;
// Where stamps keep whole seconds, what one can't tell apart: FAT's
// modification times step by two.
constexpr int64_t kCoarseSlackNs = 2 * kSecondNs;

int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp StampOf(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.mode = st.st_mode;
  stamp.size = st.st_size;
  stamp.modified_ns = Ns(st.st_mtim);
  stamp.changed_ns = Ns(st.st_ctim);
  return stamp;
}

int64_t WallClockNs() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Ns(now);
}

bool Settled(const FileStamp& stamp, int64_t since_ns) {
  const bool whole_seconds =
      stamp.changed_ns % kSecondNs == 0 && stamp.modified_ns % kSecondNs == 0;
  return stamp.exists &&
         stamp.changed_ns < since_ns - (whole_seconds ? kCoarseSlackNs : kClockSlackNs);
}

int64_t TimeSlackNs(int64_t time_ns) {
  return time_ns % kSecondNs == 0 ? kCoarseSlackNs : kClockSlackNs;
}

}  // namespace bundler
