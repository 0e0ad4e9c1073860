/*
 * Words the limit an evaluation went past; the full description is built around the short one, so
 * both state the limit alike.
 */
#include "js/bound_text.h"

#include "base/duration.h"

namespace js {
namespace {

std::string BytesText(uint32_t bytes) {
  // Zero divides evenly by everything and would read "0 GiB" without the check. 1610612736 gives
  // "1536 MiB", 1572864 stays in bytes.
  if (bytes > 0 && bytes % (uint32_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes > 0 && bytes % (uint32_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string BoundText(Bound bound, const ConfigLimits& limits) {
  if (bound == Bound::kTime) return "ran longer than " + base::FormatDuration(limits.time);
  return "ran out of memory (limit " + BytesText(limits.memory_bytes) + ")";
}

std::string StoppedText(Bound bound, const ConfigLimits& limits) {
  return "Error: the configuration script " + BoundText(bound, limits) + " and was stopped";
}

}  // namespace js
