#pragma once

#include <functional>
#include <string_view>

#include "js/config.h"

namespace js::engine {

// The work of EvaluateConfig. Must run on the interpreter thread only (see
// engine_thread.h): the engine is made there on first use and never leaves it.
// `reading_result`, when set, is called once the script and its jobs have
// run and the pass begins reading the result, from where a failure is a
// serialisation failure.
ConfigResult EvaluateOnEngineThread(std::string_view script, std::string_view source_id,
                                    const ConfigLimits& limits,
                                    const std::function<void()>& reading_result = {});

}  // namespace js::engine
