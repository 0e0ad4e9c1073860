// The worker's side: the process the program starts with
// kConfigWorkerArgument.

#include "js/config_worker.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "base/io.h"
#include "base/log.h"
#include "base/quote.h"
#include "js/config.h"
#include "js/worker_protocol.h"

namespace js {
namespace {

// How the worker ends when its input is not the program's requests (someone
// ran it by hand, or fed it a file): one line on standard error and this
// status, rather than an evaluation of whatever the bytes say.
constexpr int kBadInput = 2;

int RefuseInput(const std::string& why) {
  base::Log("config worker: " + base::EscapeControls(why));
  return kBadInput;
}

// The program starts the worker with a pipe on its standard input, always.
// Anything else is no program of ours writing requests: a terminal, a
// regular file, a device such as /dev/zero, whose endless bytes would
// otherwise be read as requests until something gives. A named FIFO passes;
// what comes through it is still checked request by request.
base::Status CheckInputIsPipe() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return base::Status::Errno(errno);
  if (!S_ISFIFO(st.st_mode)) {
    return base::Status::Error(
        "standard input is not a pipe; this command is started by quillmere-cli itself, "
        "not by hand");
  }
  return base::OkStatus();
}

// Room above the memory bound for what the worker itself needs besides the
// script's data: the engine's bookkeeping, the request and result texts.
constexpr uint64_t kDataHeadroom = uint64_t{64} << 20;

// The process's data size (its private writable memory, what RLIMIT_DATA
// counts), from /proc; 0 when it can't be read.
uint64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  }
  return 0;
}

// `tell_reading`: lets the program tell a script that was stopped while it
// ran from one stopped while its result was read.
ConfigResult Evaluate(const worker::Request& request, bool tell_reading) {
  std::function<void()> reading_result;
  if (tell_reading) {
    reading_result = [] {
      // A program that has gone away reads nothing anyway.
      base::WriteFull(STDOUT_FILENO, std::string(1, worker::kReadingResult)).IgnoreError();
    };
  }
  return EvaluateConfig(request.script, request.source_id, request.limits, reading_result);
}

// Under the data limit a refused allocation that the engine can't report
// ends the worker by a fault or an abort. Such an end is told to the program
// (kCrashed) so that it can tell it from the worker being ended from outside
// (a kill, the system's out-of-memory killer), which says nothing about the
// script's memory. A signal sent by another process is no fault of ours.
void OnCrash(int signal_number, siginfo_t* info, void*) {
  if (info->si_code > 0 || info->si_pid == ::getpid()) {
    const char crashed = worker::kCrashed;
    (void)!::write(STDOUT_FILENO, &crashed, 1);
  }
  // The handler was reset to the default on entry: the signal, blocked until
  // the handler returns, then ends the process as it would have.
  ::raise(signal_number);
}

void TellCrashes() {
  // A stack of its own: the fault may be the stack running out.
  static char stack[64 * 1024];
  const stack_t alternate{stack, 0, sizeof stack};
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

// A resource limit's call, as the text an evaluation is answered with when
// it failed.
base::Status Bounded(int returned, const std::string& what) {
  if (returned == 0) return base::OkStatus();
  const int error = errno;
  return base::Status::Error(
      "the configuration worker could not " + what + ": " + std::strerror(error), error);
}

}  // namespace

int RunConfigWorker() {
  // Before anything else, the engine included: a worker run by mistake ends
  // at once, at no cost.
  if (base::Status input = CheckInputIsPipe(); !input.ok()) return RefuseInput(input.message());
  // Before the engine starts: handlers the engine installs for itself pass
  // on the faults that are not theirs.
  TellCrashes();
  // A worker that crashed at a gigabyte leaves no core file behind. Without
  // the bounds the program promises, it evaluates nothing: each request is
  // answered with why (its standard error is no one's to read).
  const rlimit no_core{0, 0};
  base::Status bounded = Bounded(::setrlimit(RLIMIT_CORE, &no_core), "turn core files off");
  // The engine is started first, so that the data limit counts from what
  // the worker holds once ready.
  Evaluate({"", "", ConfigLimits{}}, false);
  const uint64_t ready = DataBytes();
  rlimit hard{};
  if (bounded.ok()) bounded = Bounded(::getrlimit(RLIMIT_DATA, &hard), "read its data limit");
  worker::Request request;
  for (;;) {
    bool ended = false;
    if (base::Status read = worker::ReadRequest(STDIN_FILENO, &request, &ended); !read.ok()) {
      return RefuseInput(read.message());
    }
    if (ended) return 0;
    // What no bound inside the engine covers (compiling, the engine's own
    // allocations) fails here: the allocation fails, and the engine reports
    // it or ends the process.
    rlimit data = hard;
    // Under AddressSanitizer the allocator's own reserve counts as data, and
    // it ends the process in its own way when an allocation fails.
    if (ready > 0 && !worker::kSanitized) {
      data.rlim_cur =
          std::min<rlim_t>(hard.rlim_max, ready + request.limits.memory_bytes + kDataHeadroom);
    }
    base::Status limited = bounded;
    if (limited.ok()) limited = Bounded(::setrlimit(RLIMIT_DATA, &data), "set its memory bound");
    const ConfigResult result = limited.ok()
                                    ? Evaluate(request, true)
                                    : ConfigResult{ConfigOutcome::kScriptFailed, limited.message()};
    if (!base::WriteFull(STDOUT_FILENO, worker::EncodeResult(result)).ok()) return 1;
  }
}

}  // namespace js
