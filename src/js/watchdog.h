#pragma once

// Internal to the interpreter adapter: includes the engine's headers.
#include <jsapi.h>

#include <chrono>
#include <cstdint>

namespace js::engine {

// A thread of its own that wakes the interpreter when an evaluation goes past
// a bound: it asks the engine for an interrupt (JS_RequestInterruptCallback,
// the one engine call that may come from another thread), and the context's
// interrupt callback, on the interpreter thread, stops the script. A busy
// script checks for interrupts at every loop, so this is how a script that
// never returns is ended.
//
// Besides the deadline the watchdog keeps an eye on the process's resident
// memory: the engine's heap limit does not count what the engine allocates
// outside its heap (the characters of long strings, the elements of large
// arrays, array buffers), which a script can grow by gigabytes. It samples
// every few milliseconds and asks for an interrupt once the evaluation has
// added more than `memory_bytes` to what was resident when it began.
//
// Arm and Disarm are called from the interpreter thread, around one
// evaluation. Started on first use and kept for the life of the process.
void ArmWatchdog(JSContext* cx, std::chrono::steady_clock::time_point deadline,
                 uint64_t memory_bytes);

// Once this returns, the watchdog makes no further request for the last
// arming; a request it made just before may still be pending on the context.
void DisarmWatchdog();

// Whether the watchdog found the memory bound passed since the last arming.
bool WatchdogFoundMemoryOver();

}  // namespace js::engine
