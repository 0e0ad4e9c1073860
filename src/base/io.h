#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace base {

// Writes all of `data` to a blocking descriptor, going on after partial
// writes and interruptions. A failure carries the errno of the write that
// failed; its message is the bare reason, for the caller to name the file.
Status WriteFull(int fd, std::string_view data);

// Reads into `out` until `want` bytes have come or the end is reached, going
// on after short reads and interruptions; `*got` is the count read, fewer
// than `want` only at the end. A failure carries the errno of the read.
Status ReadFull(int fd, char* out, size_t want, size_t* got);

// Reads a descriptor to its end, wherever that is by then (a file may grow
// while it is read), handing each piece to `take`. Stops at the first
// failure of either: a read's carries its errno, `take`'s is returned as it is.
Status ReadToEnd(int fd, const std::function<Status(std::string_view piece)>& take);

// Makes a system call again while it fails with EINTR, and returns its
// result: for the calls that move what is there now (a read or write on a
// non-blocking descriptor, a poll, a wait for a child), where ReadFull and
// WriteFull, which insist on a whole amount, don't fit.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// Reads what a non-blocking descriptor holds now, handing each piece to
// `take`, until it would block or about `at_most` bytes have come (a piece may
// take it past that): a writer faster than the reader would otherwise keep it
// reading for ever. False once it has reached its end or failed.
bool ReadAvailable(int fd, const std::function<void(std::string_view piece)>& take, size_t at_most);

// A pipe for a child's standard streams: both ends close-on-exec and numbered
// 3 or above, so that the child's dup2 onto 0, 1 and 2 can never overwrite
// one of the other ends. A failure carries the errno.
Status MakePipe(UniqueFd* read_end, UniqueFd* write_end);

}  // namespace base
