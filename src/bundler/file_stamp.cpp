#include "bundler/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string_view>

#include "base/io.h"
#include "base/unique_fd.h"

namespace bundler {

namespace {

// Longer than any tick of the kernel's coarse clock.
constexpr int64_t kClockSlackNs = 50'000'000;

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
  return stamp.exists && stamp.changed_ns < since_ns - kClockSlackNs;
}

std::optional<uint64_t> DigestOf(const std::string& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  const base::Status read = base::ReadToEnd(fd.get(), [&](std::string_view piece) {
    bytes.append(piece);
    return base::OkStatus();
  });
  if (!read.ok()) return std::nullopt;
  // The standard library's string hash (64-bit murmur) is not salted: the
  // same bytes give the same digest for the life of the process, which is
  // all a digest here must do. The size goes in too.
  return std::hash<std::string_view>()(bytes) ^ (bytes.size() * 0x9e3779b97f4a7c15ull);
}

}  // namespace bundler
