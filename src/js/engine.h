#pragma once

#include <string_view>

#include "js/config.h"

namespace js::engine {

// The work of EvaluateConfig. Must run on the interpreter thread only (see
// engine_thread.h): the engine is made there on first use and never leaves it.
ConfigResult EvaluateOnEngineThread(std::string_view script, std::string_view source_id,
                                    const ConfigLimits& limits);

}  // namespace js::engine
