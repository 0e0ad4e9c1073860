// The worker's side: the process the program starts with
// kConfigWorkerArgument.

#include "js/config_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/io.h"
#include "js/engine.h"
#include "js/engine_thread.h"
#include "js/worker_protocol.h"

namespace js {
namespace {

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
  ConfigResult result{ConfigOutcome::kScriptFailed, ""};
  if (base::Status ran = engine::RunOnEngineThread([&] {
        result = engine::EvaluateOnEngineThread(request.script, request.source_id, request.limits,
                                                reading_result);
      });
      !ran.ok()) {
    result.text = ran.message();
  }
  return result;
}

}  // namespace

int RunConfigWorker() {
  base::IgnoreSigpipe();
  // A worker that crashed at a gigabyte leaves no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The engine is started first, so that the data limit counts from what
  // the worker holds once ready.
  Evaluate({"", "", ConfigLimits{}}, false);
  const uint64_t ready = DataBytes();
  rlimit hard{};
  ::getrlimit(RLIMIT_DATA, &hard);
  for (worker::Request request; worker::ReadRequest(STDIN_FILENO, &request);) {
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
    ::setrlimit(RLIMIT_DATA, &data);
    if (!base::WriteFull(STDOUT_FILENO, worker::EncodeResult(Evaluate(request, true))).ok())
      return 1;
  }
  return 0;
}

}  // namespace js
