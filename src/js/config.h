#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The ECMAScript interpreter behind the metadata pass. The engine is fit for
// trusted code only: configuration scripts are the user's own project code.
namespace js {

enum class ConfigOutcome {
  kOk,               // text is the metadata text
  kScriptFailed,     // text describes the compile error or uncaught exception
  kSkipped,          // text says why there is no metadata object
  kSerializeFailed,  // text describes the exception serialisation raised
};

struct ConfigResult {
  ConfigOutcome outcome;
  // kOk: the metadata text, UTF-8, exactly what JSON.stringify gives ("null"
  // where it gives undefined). Otherwise a one-line description: an error's
  // string form followed by " at line:column" when the place is known
  // (1-based), or a short reason for a skip.
  std::string text;
  // Where in the script the error was raised, or where the script was
  // stopped: the numbers in the text's " at line:column" (1-based), 0 when
  // unknown. Filled whenever the text describes an exception.
  uint32_t line = 0;
  uint32_t column = 0;
  // The evaluation could not be made, for no reason the script gave: the
  // worker process could not be started, or ended before it answered by an
  // exit or a signal from outside. When that is so for every source, the
  // build's machinery failed, not the sources.
  bool worker_lost = false;
};

// The bounds on one evaluation: the script, the promise jobs it queues and the
// code the pass itself runs (getters, setters, toJSON) together. A script
// that goes past one is stopped, uncatchably, and fails with a description
// naming the bound and the place where it was stopped, when known:
//   Error: the configuration script ran longer than 10s and was stopped at 3:9
//   Error: the configuration script ran out of memory (limit 1 GiB) and was stopped at 2:7
// (the place is the loop the script was in; for a loop without a condition,
// such as `for (;;)`, the engine gives the start of the enclosing function or
// script instead). The outcome is kScriptFailed while the script or its jobs
// run, kSerializeFailed once the pass reads its result. Configuration code
// that needs seconds or hundreds of megabytes is almost surely caught in a
// loop; the bounds keep a build from hanging or exhausting the machine on it.
struct ConfigLimits {
  std::chrono::milliseconds time = std::chrono::seconds(10);
  // Memory, bounded twice: the engine's heap is limited to this size (and a
  // collection that cannot bring it below 7/8 of it stops the script), and
  // the evaluation may add no more than this to the process's resident
  // memory, which also counts what the engine keeps outside its heap: the
  // characters of long strings, the elements of large arrays, array buffers.
  uint32_t memory_bytes = uint32_t{1} << 30;
};

// Runs one configuration script as a classic script with an empty name, in a
// fresh realm holding only the ECMAScript built-ins, then the promise jobs it
// queued (as a host does once a script has finished). Then reads `global` and
// its `default` (each converted to an object; missing, undefined or null
// gives Skipped, and so does a read that throws), assigns `id` = source_id the
// way strict-mode code would (a refusal is ignored) and serialises the result
// with the realm's own JSON.stringify, taken before the script ran.
//
// May be called from any thread, by one caller at a time or several: the work
// runs on the process's one interpreter thread, started on first use and kept
// for the life of the process. A normal exit (not _exit) shuts the engine down
// from an exit handler, after waiting for an evaluation in progress.
//
// The configuration worker evaluates through here, with the default limits
// (tests lower them). `reading_result`, when set, is called once the script
// and its jobs have run and the result begins to be read, from where a
// failure is a serialisation failure.
ConfigResult EvaluateConfig(std::string_view script, std::string_view source_id,
                            const ConfigLimits& limits = {},
                            const std::function<void()>& reading_result = {});

}  // namespace js
