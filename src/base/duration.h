#pragma once

#include <chrono>
#include <string>

namespace base {

// The duration text used in log lines: 1.5s, 2m3.25s, 1h0m5s, 450ms,
// 1.234567ms, 12.5µs, 800ns, 0s; a negative duration gets a leading minus.
std::string FormatDuration(std::chrono::nanoseconds duration);

// Time elapsed since `start` on the monotonic clock, as duration text.
std::string Since(std::chrono::steady_clock::time_point start);

}  // namespace base
