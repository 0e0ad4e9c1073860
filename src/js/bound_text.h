#pragma once

#include <string>

#include "js/config.h"

namespace js {

enum class Bound { kTime, kMemory };

// What the evaluation did past `bound`, as the descriptions say it: "ran
// longer than 10s", "ran out of memory (limit 1 GiB)".
std::string BoundText(Bound bound, const ConfigLimits& limits);

// The description of an evaluation stopped at `bound`, without its place:
// "Error: the configuration script ran longer than 10s and was stopped". The
// same whether the interpreter stopped the script itself or its process had
// to be ended.
std::string StoppedText(Bound bound, const ConfigLimits& limits);

}  // namespace js
