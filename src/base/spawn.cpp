/*
 * Turns a SpawnRequest into one posix_spawn call. The stream actions and then the signal
 * attributes are gathered in a SpawnArguments, and the first error skips the remaining steps. The
 * child carries out the file actions in the order they were added, before it executes the program.
 */
#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace base {

namespace {

// posix_spawn's two argument objects, destroyed however Spawn returns.
struct SpawnArguments {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnArguments() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnArguments() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnArguments(const SpawnArguments&) = delete;
  SpawnArguments& operator=(const SpawnArguments&) = delete;
};

int AddStream(posix_spawn_file_actions_t* actions, int fd, int target) {
  if (fd == kDevNull) {
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The duplicate does not inherit close-on-exec, so it outlives the exec though the pipe end it
  // came from does not.
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

}  // namespace

Status Spawn(const SpawnRequest& request, pid_t* pid) {
  SpawnArguments arguments;
  int error = 0;
  const int streams[] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
  for (int target = 0; target < 3 && error == 0; ++target) {
    error = AddStream(&arguments.actions, streams[target], target);
  }
  // Has to follow the streams: added before them, it would close the pipe ends still to be
  // duplicated.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&arguments.actions, 3);

  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  if (error == 0) error = posix_spawnattr_setsigdefault(&arguments.attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&arguments.attributes, &mask);
  if (error == 0) {
    // Without these flags posix_spawn ignores the signal set and mask stored above.
    error = posix_spawnattr_setflags(&arguments.attributes,
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (error != 0) return Status::Errno(error);

  // argv needs pointers to writable chars; they point into this copy, which must stay unchanged
  // until the call returns.
  std::vector<std::string> words = request.argv;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t started = -1;
  // The error number is the return value, not errno.
  error = ::posix_spawn(&started, request.path.c_str(), &arguments.actions, &arguments.attributes,
                        argv.data(), environ);
  if (error != 0) return Status::Errno(error);
  *pid = started;
  return OkStatus();
}

}  // namespace base
