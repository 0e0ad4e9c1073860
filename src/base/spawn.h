#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/status.h"

namespace base {

// In SpawnRequest: the child's stream is /dev/null.
inline constexpr int kDevNull = -1;

// A program to start as a child process.
struct SpawnRequest {
  std::string path;               // the file executed; no search of PATH
  std::vector<std::string> argv;  // argv[0] included
  // The descriptors that become the child's standard input, output and
  // error, or kDevNull. Made with MakePipe, the parent's ends close on exec.
  int stdin_fd = kDevNull;
  int stdout_fd = kDevNull;
  int stderr_fd = kDevNull;
};

// Starts the program with this process's environment and gives its pid. The
// child starts clean of what the parent set up for itself: it holds no
// descriptor but its three streams (sockets and other children's pipes opened
// without close-on-exec stay behind), blocks no signal (a thread of ours may
// have blocked some for sigwait), and has SIGPIPE's default disposition back,
// which the program ignores for itself and exec would keep ignored. A
// failure is the bare reason with its errno, for the caller to say what it
// was starting.
Status Spawn(const SpawnRequest& request, pid_t* pid);

}  // namespace base
