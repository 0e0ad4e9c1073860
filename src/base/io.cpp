#include "base/io.h"

#include <unistd.h>

#include <cerrno>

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

}  // namespace base
