#include "js/engine_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace js::engine {
namespace {

// Shared between callers and the thread. It is never destroyed: the thread
// lives until the process ends (the program leaves through _exit or exit
// without joining it), so static destructors must not pull the state away
// from under a thread that may still be waiting on it.
struct EngineThread {
  std::mutex callers;  // serialises callers: one task in flight
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  const std::function<void()>* task = nullptr;
  bool done = false;
  bool started = false;
};

void* ThreadMain(void* arg) {
  auto& state = *static_cast<EngineThread*>(arg);
  std::unique_lock lock(state.mutex);
  for (;;) {
    state.wake.wait(lock, [&] { return state.task != nullptr; });
    const std::function<void()>* task = state.task;
    lock.unlock();
    (*task)();
    lock.lock();
    state.task = nullptr;
    state.done = true;
    state.finished.notify_all();
  }
  return nullptr;
}

bool StartThread(EngineThread& state) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, ThreadMain, &state) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

EngineThread& State() {
  // Deliberately immortal; see EngineThread.
  static EngineThread& state = *new EngineThread;
  return state;
}

}  // namespace

base::Status RunOnEngineThread(const std::function<void()>& task) {
  EngineThread& state = State();
  std::lock_guard caller(state.callers);
  if (!state.started) {
    if (!StartThread(state)) {
      return base::Status::Error("the interpreter thread could not be started");
    }
    state.started = true;
  }
  std::unique_lock lock(state.mutex);
  state.task = &task;
  state.done = false;
  state.wake.notify_one();
  state.finished.wait(lock, [&] { return state.done; });
  return base::OkStatus();
}

}  // namespace js::engine
