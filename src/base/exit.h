#pragma once

#include <string_view>

namespace base {

// Ends the process at once with the status, without running destructors or
// exit handlers (other threads may still be working). Standard output is
// flushed first so numbered lines already printed are not lost.
[[noreturn]] void Exit(int status);

// Logs the message as one line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Writes "panic: <message>" and a stack hint to standard error and ends the
// process with status 2. For conditions the program's own use never produces.
[[noreturn]] void Panic(std::string_view message);

}  // namespace base
