/*
 * Moves bytes over raw descriptors and makes the pipes for a child's streams. ReadToEnd is built
 * on ReadFull, whose short count tells it the end has come, while ReadAvailable reads directly,
 * since a non-blocking descriptor can run dry before its end. Reads and writes go through
 * RetryOnInterrupt, so EINTR never comes back as a failure.
 */
#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Status WriteFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return Status::Errno(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

Status ReadFull(int fd, char* out, size_t want, size_t* got) {
  *got = 0;
  while (*got < want) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, out + *got, want - *got); });
    if (n < 0) return Status::Errno(errno);
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return OkStatus();
}

Status ReadToEnd(int fd, const std::function<Status(std::string_view piece)>& take) {
  char buffer[64 * 1024];
  for (;;) {
    size_t got = 0;
    if (Status read = ReadFull(fd, buffer, sizeof buffer, &got); !read.ok()) return read;
    if (got > 0) {
      if (Status taken = take(std::string_view(buffer, got)); !taken.ok()) return taken;
    }
    // An input of exactly 65536 bytes fills the first round, so a second one gets 0, skips `take`
    // and ends here.
    if (got < sizeof buffer) return OkStatus();
  }
}

bool ReadAvailable(int fd, const std::function<void(std::string_view piece)>& take,
                   size_t at_most) {
  char buffer[64 * 1024];
  for (size_t got = 0; got < at_most;) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      take(std::string_view(buffer, static_cast<size_t>(n)));
      got += static_cast<size_t>(n);
      continue;
    }
    // Running dry gives true; a read of 0, the end, gives false without looking at errno.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

namespace {

bool AboveStdio(UniqueFd* fd) {
  if (fd->get() > 2) return true;
  // pipe2 takes the lowest free numbers, so a process running with its standard input closed can
  // get 0.
  const int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd->reset(moved);
  return true;
}

}  // namespace

Status MakePipe(UniqueFd* read_end, UniqueFd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Errno(errno);
  read_end->reset(fds[0]);
  write_end->reset(fds[1]);
  if (!AboveStdio(read_end) || !AboveStdio(write_end)) return Status::Errno(errno);
  return OkStatus();
}

}  // namespace base
