// The program's side of the configuration worker.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/spawn.h"
#include "base/unique_fd.h"
#include "js/bound_text.h"
#include "js/config_worker.h"
#include "js/resident.h"
#include "js/worker_protocol.h"

namespace js {
namespace {

using Clock = std::chrono::steady_clock;

// The worker stops a script at its time bound itself, and answers with the
// place; one that has not answered this long after the bound is ended.
constexpr std::chrono::milliseconds kKillGrace{500};
// While an evaluation runs, the worker's resident memory is looked at this
// often, and the worker ended past the memory bound plus kResidentHeadroom:
// a second line behind its data limit, for memory that limit does not count.
constexpr std::chrono::milliseconds kResidentInterval{20};
constexpr uint64_t kResidentHeadroom = uint64_t{128} << 20;

constexpr const char* kThisProgram = "/proc/self/exe";

struct Worker {
  pid_t pid = -1;
  base::UniqueFd input;   // its standard input
  base::UniqueFd output;  // its standard output
};

// Never destroyed: evaluations may still run while static destructors do.
struct WorkerClient {
  std::mutex mutex;  // one evaluation at a time
  std::string program = kThisProgram;
  Worker worker;
  // Ended workers not collected yet.
  std::vector<pid_t> ending;
};

WorkerClient& Client() {
  static WorkerClient& client = *new WorkerClient;
  return client;
}

// The file /proc/self/exe links to, so that the worker has the program's name
// in process listings; the link itself when that file is gone (replaced by an
// upgrade while `serve` runs), which still starts the program that runs.
std::string ProgramFile(const std::string& program) {
  if (program != kThisProgram) return program;
  char target[4096];
  const ssize_t n = ::readlink(kThisProgram, target, sizeof target - 1);
  if (n <= 0) return program;
  const std::string path(target, static_cast<size_t>(n));
  return ::access(path.c_str(), X_OK) == 0 ? path : program;
}

base::Status Spawn(const std::string& program, Worker* worker) {
  base::UniqueFd child_in, child_out;
  if (base::Status piped = base::MakePipe(&child_in, &worker->input); !piped.ok()) return piped;
  if (base::Status piped = base::MakePipe(&worker->output, &child_out); !piped.ok()) return piped;
  base::SpawnRequest request;
  request.path = ProgramFile(program);
  request.argv = {request.path, std::string(kConfigWorkerArgument)};
  request.stdin_fd = child_in.get();
  request.stdout_fd = child_out.get();
  // Its standard error stays /dev/null: nothing the engine may print on its
  // way down reaches the program's log.
  return base::Spawn(request, &worker->pid);
}

// Ends the worker, if it still runs, without waiting for the system to take
// its memory back (a second or more for a gigabyte on a busy machine): it is
// collected later (CollectEnded).
void End(WorkerClient& client) {
  Worker& worker = client.worker;
  if (worker.pid > 0) {
    ::kill(worker.pid, SIGKILL);
    if (::waitpid(worker.pid, nullptr, WNOHANG) != worker.pid) client.ending.push_back(worker.pid);
  }
  worker.pid = -1;
  worker.input.reset();
  worker.output.reset();
}

void CollectEnded(WorkerClient& client) {
  std::erase_if(client.ending, [](pid_t pid) {
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
  });
}

// Collects a worker that closed its input or output: it has ended, or is
// ending (its memory is gone before its descriptors are closed). Its wait
// status.
int Collect(Worker& worker) {
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  worker.input.reset();
  worker.output.reset();
  return status;
}

ConfigResult Stopped(Bound bound, const ConfigLimits& limits, bool reading_result) {
  return {reading_result ? ConfigOutcome::kSerializeFailed : ConfigOutcome::kScriptFailed,
          StoppedText(bound, limits)};
}

// Why a worker ended before it answered. A fault or an abort of its own
// (`crashed`) is the data limit refusing memory, where the engine can't
// report a failed allocation: the memory bound. A signal from outside (a
// kill, the system's out-of-memory killer) ended the evaluation, whatever its
// memory; an exit is a worker that could not run at all.
ConfigResult Died(int status, const ConfigLimits& limits, bool reading_result, bool crashed) {
  if (WIFSIGNALED(status) && crashed) return Stopped(Bound::kMemory, limits, reading_result);
  const ConfigOutcome outcome =
      reading_result ? ConfigOutcome::kSerializeFailed : ConfigOutcome::kScriptFailed;
  ConfigResult lost{outcome, "", 0, 0, true};
  if (WIFSIGNALED(status)) {
    lost.text = "the configuration worker ended unexpectedly (killed by signal " +
                std::to_string(WTERMSIG(status)) + ")";
  } else {
    lost.text = "the configuration worker ended unexpectedly (exit status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) + ")";
  }
  return lost;
}

ConfigResult AwaitResult(WorkerClient& client, const ConfigLimits& limits) {
  Worker& worker = client.worker;
  const Clock::time_point deadline = Clock::now() + limits.time + kKillGrace;
  const uint64_t resident_bound = uint64_t{limits.memory_bytes} + kResidentHeadroom;
  bool reading_result = false;
  bool crashed = false;
  std::string received;
  char chunk[65536];
  for (;;) {
    while (!received.empty() &&
           (received[0] == worker::kReadingResult || received[0] == worker::kCrashed)) {
      (received[0] == worker::kCrashed ? crashed : reading_result) = true;
      received.erase(0, 1);
    }
    size_t used = 0;
    bool broken = false;
    if (auto result = worker::DecodeResult(received, &used, &broken)) return *result;
    if (broken) {
      End(client);
      return {ConfigOutcome::kScriptFailed, "the configuration worker sent no valid answer"};
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      End(client);
      return Stopped(Bound::kTime, limits, reading_result);
    }
    const auto wait =
        std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kResidentInterval);
    pollfd p{worker.output.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      End(client);
      return {ConfigOutcome::kScriptFailed, "the configuration worker could not be waited for"};
    }
    if (ready == 0) {
      // Under AddressSanitizer the worker's resident memory holds the
      // sanitizer's quarantine: no measure of the script's.
      if (std::optional<uint64_t> resident = ResidentBytes(worker.pid);
          !worker::kSanitized && resident && *resident > resident_bound) {
        End(client);
        return Stopped(Bound::kMemory, limits, reading_result);
      }
      continue;
    }
    if (ready < 0) continue;
    const ssize_t n = ::read(worker.output.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Died(Collect(worker), limits, reading_result, crashed);
    received.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

void StartConfigWorker() {
  WorkerClient& client = Client();
  std::lock_guard lock(client.mutex);
  if (client.worker.pid >= 0) return;
  // A worker that can't be started is reported by the first evaluation.
  if (!Spawn(client.program, &client.worker).ok()) End(client);
}

ConfigResult EvaluateConfigInWorker(std::string_view script, std::string_view source_id,
                                    const ConfigLimits& limits) {
  WorkerClient& client = Client();
  std::lock_guard lock(client.mutex);
  CollectEnded(client);
  // The worker would refuse it and end: this source fails alone, and the
  // worker stays for the others.
  if (base::Status fits = worker::CheckRequest(script.size(), source_id.size(), limits);
      !fits.ok()) {
    return {ConfigOutcome::kScriptFailed, "Error: " + fits.message()};
  }
  const std::string request = worker::EncodeRequest(script, source_id, limits);
  // A worker found gone when the request is sent (it died while idle) is
  // replaced once.
  for (int attempt = 0;; ++attempt) {
    if (client.worker.pid < 0) {
      if (base::Status started = Spawn(client.program, &client.worker); !started.ok()) {
        End(client);
        return {ConfigOutcome::kScriptFailed,
                "the configuration worker could not be started: " + started.message(), 0, 0, true};
      }
    }
    if (base::WriteFull(client.worker.input.get(), request).ok()) break;
    const int status = Collect(client.worker);
    if (attempt > 0) return Died(status, limits, false, false);
  }
  return AwaitResult(client, limits);
}

void SetConfigWorkerProgram(const std::string& path) {
  WorkerClient& client = Client();
  std::lock_guard lock(client.mutex);
  End(client);
  client.program = path;
}

}  // namespace js
