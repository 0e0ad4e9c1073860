#include "esbuild/bounds.h"

#include <charconv>

namespace esbuild {

namespace {

// Beyond a week a bound no longer bounds anything a user waits for, and the
// deadline stays far from the steady clock's end.
constexpr uint32_t kMaxAnswerSeconds = 7 * 24 * 60 * 60;

}  // namespace

base::Status ParseAnswerBound(std::string_view seconds, std::chrono::milliseconds* bound) {
  uint32_t value = 0;
  const char* end = seconds.data() + seconds.size();
  // from_chars alone would take a leading minus, and stop at the first
  // character that is no digit ("5m", "1.5").
  const bool digits = !seconds.empty() && seconds.front() != '-' &&
                      std::from_chars(seconds.data(), end, value).ptr == end;
  if (!digits || value < 1 || value > kMaxAnswerSeconds) {
    return base::Status::Error("not a whole number of seconds from 1 to " +
                               std::to_string(kMaxAnswerSeconds));
  }
  *bound = std::chrono::seconds(value);
  return base::OkStatus();
}

}  // namespace esbuild
