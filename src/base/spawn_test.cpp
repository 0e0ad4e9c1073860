#include "base/spawn.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/io.h"
#include "base/unique_fd.h"
#include "status_matchers.h"

namespace base {
namespace {

using testsupport::IsOk;

// What the parent of a spawn may have set up for itself: SIGPIPE ignored
// (the program's main does that), a signal blocked on the spawning thread (a
// sigwait loop), a descriptor without close-on-exec. Undone on destruction.
class ParentState {
 public:
  ParentState() {
    ::sigaction(SIGPIPE, nullptr, &old_sigpipe_);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    stray_.reset(::fcntl(STDERR_FILENO, F_DUPFD, 40));
  }
  ~ParentState() {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::sigaction(SIGPIPE, &old_sigpipe_, nullptr);
  }
  int stray() const { return stray_.get(); }

 private:
  struct sigaction old_sigpipe_ {};
  sigset_t old_mask_;
  UniqueFd stray_;
};

// The value of a "SigBlk:"-style line of /proc/<pid>/status, as printed.
uint64_t StatusMask(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::stoull(out.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(Spawn, TheChildGetsItsStreamsAloneNoBlockedSignalAndSigpipesDefault) {
  ParentState parent;
  ASSERT_GE(parent.stray(), 40);
  UniqueFd child_in, to_child, from_child, child_out;
  ASSERT_THAT(MakePipe(&child_in, &to_child), IsOk());
  ASSERT_THAT(MakePipe(&from_child, &child_out), IsOk());

  // `[` is the shell's own, so /proc/self is the shell there; grep and
  // readlink inherit its mask, its ignored signals and its descriptors.
  const std::string script =
      "read line; echo \"in=$line\"; grep -E '^Sig(Blk|Ign):' /proc/self/status; "
      "[ -e /proc/self/fd/" +
      std::to_string(parent.stray()) + " ] && echo stray; readlink /proc/self/fd/2";
  SpawnRequest request;
  request.path = "/bin/sh";
  request.argv = {"sh", "-c", script};
  request.stdin_fd = child_in.get();
  request.stdout_fd = child_out.get();
  pid_t pid = -1;
  ASSERT_THAT(Spawn(request, &pid), IsOk());
  child_in.reset();
  child_out.reset();
  ASSERT_THAT(WriteFull(to_child.get(), "hello\n"), IsOk());
  to_child.reset();
  std::string out;
  ASSERT_THAT(ReadToEnd(from_child.get(),
                        [&](std::string_view piece) {
                          out.append(piece);
                          return OkStatus();
                        }),
              IsOk());
  int status = -1;
  ASSERT_EQ(RetryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }), pid);

  EXPECT_TRUE(WIFEXITED(status)) << out;
  EXPECT_THAT(out, testing::StartsWith("in=hello\n"));
  EXPECT_EQ(StatusMask(out, "SigBlk"), 0u) << out;
  EXPECT_EQ(StatusMask(out, "SigIgn") & (uint64_t{1} << (SIGPIPE - 1)), 0u) << out;
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("stray")));
  EXPECT_THAT(out, testing::EndsWith("/dev/null\n"));
}

TEST(Spawn, AProgramThatCannotBeRunFailsWithItsErrno) {
  SpawnRequest request;
  request.path = "/nonexistent/program";
  request.argv = {"program"};
  pid_t pid = -1;
  const Status spawned = Spawn(request, &pid);
  EXPECT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error_number(), ENOENT);
  EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace base
