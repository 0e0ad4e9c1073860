#pragma once

#include <cstddef>
#include <functional>

#include "base/status.h"

namespace js::engine {

// The interpreter thread's stack. Deep recursion in a script must end in a
// catchable "too much recursion" error long before the real end of the stack,
// so the engine's own limit (kScriptStackQuota) leaves a wide margin for the
// native frames the engine runs between its checks (they are much larger
// under AddressSanitizer).
inline constexpr std::size_t kThreadStackBytes = std::size_t{32} << 20;
inline constexpr std::size_t kScriptStackQuota = std::size_t{12} << 20;

// Runs `task` on the process's one interpreter thread and waits for it to
// finish. A JSContext belongs to the thread that made it, while builds run on
// different threads; this keeps every engine call on one thread. Callers are
// served one at a time. Fails, without running the task, when the thread
// could not be started.
base::Status RunOnEngineThread(const std::function<void()>& task);

}  // namespace js::engine
