#pragma once

#include <cstddef>
#include <string_view>

#include "base/status.h"

namespace base {

// Writes all of `data` to a blocking descriptor, going on after partial
// writes and interruptions. A failure carries the errno of the write that
// failed; its message is the bare reason, for the caller to name the file.
Status WriteFull(int fd, std::string_view data);

// Reads into `out` until `want` bytes have come or the end is reached, going
// on after short reads and interruptions; `*got` is the count read, fewer
// than `want` only at the end. A failure carries the errno of the read.
Status ReadFull(int fd, char* out, size_t want, size_t* got);

// Writes to a pipe or socket whose reader has gone must fail with EPIPE, not
// end the program: sets SIGPIPE to be ignored unless the program has given
// it a disposition of its own. Children started later get the default back
// when they exec (see the bundler's service).
void IgnoreSigpipe();

}  // namespace base
