/*
 * Hands one evaluation to the engine thread and returns its result, or a failure when the thread
 * reports one.
 */
#include "js/config.h"

#include "js/engine.h"
#include "js/engine_thread.h"

namespace js {

ConfigResult EvaluateConfig(std::string_view script, std::string_view source_id,
                            const ConfigLimits& limits,
                            const std::function<void()>& reading_result) {
  ConfigResult result{ConfigOutcome::kScriptFailed, ""};
  if (base::Status ran = engine::RunOnEngineThread([&] {
        result = engine::EvaluateOnEngineThread(script, source_id, limits, reading_result);
      });
      !ran.ok()) {
    // Only the text is replaced: if the evaluation never ran, the outcome remains kScriptFailed.
    result.text = ran.message();
  }
  return result;
}

}  // namespace js
