#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace base {

// Writes all of `data` to a blocking descriptor, going on after partial
// writes and interruptions. Returns 0, or the errno of the write that failed.
int WriteFull(int fd, std::string_view data);

// Reads into `out` until `want` bytes have come or the end is reached, going
// on after short reads and interruptions. Returns the count, or -1 with errno
// set by the read that failed.
ssize_t ReadFull(int fd, char* out, size_t want);

}  // namespace base
