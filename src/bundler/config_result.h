#pragma once

#include <cstdint>
#include <string>

namespace bundler {

// What evaluating one configuration script gave, as a build takes it from
// BuildTools::evaluate. The interpreter behind it has its own type; cmd/
// converts.
enum class ConfigOutcome {
  kOk,               // text is the metadata text
  kScriptFailed,     // text describes the compile error or uncaught exception
  kSkipped,          // text says why there is no metadata object
  kSerializeFailed,  // text describes the exception serialisation raised
};

struct ConfigResult {
  ConfigOutcome outcome = ConfigOutcome::kScriptFailed;
  // kOk: the metadata text, UTF-8, as JSON.stringify gives it. Otherwise a
  // one-line description, ending in " at line:column" when the place in the
  // evaluated script is known.
  std::string text;
  // That place (1-based), 0 when unknown: the metadata pass maps it back to
  // the author's file.
  uint32_t line = 0;
  uint32_t column = 0;
  // The evaluation could not be made, for no reason the script gave (the
  // process that evaluates could not be started, or was lost). When that is
  // so for every source, the build's machinery failed, not the sources.
  bool worker_lost = false;
};

}  // namespace bundler
