#include "base/io.h"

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

}  // namespace base
