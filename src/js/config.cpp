#include "js/config.h"

#include "js/engine.h"
#include "js/engine_thread.h"

namespace js {

ConfigResult EvaluateConfig(std::string_view script, std::string_view source_id,
                            const ConfigLimits& limits) {
  ConfigResult result{ConfigOutcome::ScriptFailed, "the interpreter thread could not be started"};
  engine::RunOnEngineThread(
      [&] { result = engine::EvaluateOnEngineThread(script, source_id, limits); });
  return result;
}

}  // namespace js
