#include "js/watchdog.h"

#include <fcntl.h>
#include <js/Interrupt.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "js/resident.h"

namespace js::engine {
namespace {

using Clock = std::chrono::steady_clock;

// How often resident memory is sampled while an evaluation runs; the first
// sample, taken when the watchdog is armed, is the baseline. One that
// allocates without end adds a few tens of megabytes between two.
constexpr std::chrono::milliseconds kSampleInterval{10};

// Never destroyed, like the interpreter thread's state: the watchdog thread
// is detached and may still be waiting on it while static destructors run.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  JSContext* cx = nullptr;  // armed when set
  Clock::time_point deadline;
  uint64_t memory_bytes = 0;
  std::optional<uint64_t> resident_at_start;  // read by the thread once armed
  std::atomic<bool> memory_over = false;
  bool started = false;
};

Watchdog& State() {
  static Watchdog& state = *new Watchdog;
  return state;
}

void WatchdogMain(Watchdog& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (!state.cx) {
      state.wake.wait(lock);
      continue;
    }
    std::optional<uint64_t> resident = ResidentBytes();
    if (!state.resident_at_start) state.resident_at_start = resident;
    bool memory_over = resident && state.resident_at_start &&
                       *resident > *state.resident_at_start + state.memory_bytes;
    if (memory_over) state.memory_over = true;
    if (memory_over || Clock::now() >= state.deadline) {
      // Under the lock, so that Disarm cannot return while a request for an
      // evaluation that has already ended is still on its way. One request
      // is enough: the callback asks again for itself.
      JS_RequestInterruptCallback(state.cx);
      state.cx = nullptr;
      continue;
    }
    state.wake.wait_until(lock, std::min(state.deadline, Clock::now() + kSampleInterval));
  }
}

}  // namespace

void ArmWatchdog(JSContext* cx, Clock::time_point deadline, uint64_t memory_bytes) {
  Watchdog& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.started) {
    // Without the thread there are no bounds, but evaluations still run.
    try {
      std::thread(WatchdogMain, std::ref(state)).detach();
      state.started = true;
    } catch (const std::system_error&) {
      return;
    }
  }
  state.cx = cx;
  state.deadline = deadline;
  state.memory_bytes = memory_bytes;
  state.resident_at_start.reset();
  state.memory_over = false;
  state.wake.notify_one();
}

void DisarmWatchdog() {
  Watchdog& state = State();
  std::lock_guard lock(state.mutex);
  state.cx = nullptr;
  // No wake-up needed: a thread waiting for the next sample wakes then and
  // finds nothing armed.
}

bool WatchdogFoundMemoryOver() { return State().memory_over; }

}  // namespace js::engine
