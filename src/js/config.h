#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The ECMAScript interpreter behind the metadata pass. The engine is fit for
// trusted code only: configuration scripts are the user's own project code.
namespace js {

enum class ConfigOutcome {
  Ok,               // text is the metadata text
  ScriptFailed,     // text describes the compile error or uncaught exception
  Skipped,          // text says why there is no metadata object
  SerializeFailed,  // text describes the exception serialisation raised
};

struct ConfigResult {
  ConfigOutcome outcome;
  // Ok: the metadata text, UTF-8, exactly what JSON.stringify gives ("null"
  // where it gives undefined). Otherwise a one-line description: an error's
  // string form followed by " at line:column" when the place is known
  // (1-based), or a short reason for a skip.
  std::string text;
  // Where the error was raised in the script, 1-based; 0 when unknown.
  uint32_t line = 0;
  uint32_t column = 0;
};

// Runs one configuration script as a classic script with an empty name, in a
// fresh realm holding only the ECMAScript built-ins, then the promise jobs it
// queued (as a host does once a script has finished). Then reads `global` and
// its `default` (each converted to an object; missing, undefined or null
// gives Skipped, and so does a read that throws), assigns `id` = sourceId the
// way strict-mode code would (a refusal is ignored) and serialises the result
// with the realm's own JSON.stringify, taken before the script ran.
//
// May be called from any thread, by one caller at a time or several: the work
// runs on the process's one interpreter thread, started on first use and kept
// for the life of the process. A normal exit (not _exit) shuts the engine down
// from an exit handler, after waiting for an evaluation in progress.
ConfigResult EvaluateConfig(std::string_view script, std::string_view sourceId);

}  // namespace js
