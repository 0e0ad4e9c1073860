#include "base/io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace base {

Status WriteFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

Status ReadFull(int fd, char* out, size_t want, size_t* got) {
  *got = 0;
  while (*got < want) {
    const ssize_t n = ::read(fd, out + *got, want - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Errno(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return OkStatus();
}

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

namespace {

bool AboveStdio(UniqueFd* fd) {
  if (fd->get() > 2) return true;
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
