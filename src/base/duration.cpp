/*
 * Turns a nanosecond count into short text by choosing a unit from the magnitude and writing the
 * fraction without trailing zeros. Below one second a single unit is used; from there on hours and
 * minutes are split off first.
 */
#include "base/duration.h"

#include <cstdint>

namespace base {

namespace {

// Appends `value / 10^digits` with up to `digits` fractional digits, trailing
// zeros (and then the point) dropped.
void AppendFraction(std::string& out, uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(value / scale);
  uint64_t fraction = value % scale;
  if (fraction == 0) return;
  // Starts as all zeros and is filled from the right, which keeps leading zeros: 1000050 with 6
  // digits has the fraction 50, stored as 000050 and written as 1.00005.
  std::string frac(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    frac[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  int64_t ns = duration.count();
  if (ns == 0) return "0s";
  std::string out;
  // Work on the magnitude as unsigned so the most negative value is safe.
  uint64_t u = static_cast<uint64_t>(ns);
  if (ns < 0) {
    out += '-';
    // Two's complement negation in unsigned arithmetic, which cannot overflow: INT64_MIN gives
    // 2^63.
    u = ~u + 1;
  }
  if (u < 1000ULL) {
    out += std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    AppendFraction(out, u, 3);
    out += "\xC2\xB5s";
  } else if (u < 1000000000ULL) {
    AppendFraction(out, u, 6);
    out += "ms";
  } else {
    // For 3605000000000 this leaves 5000000000 and 60 minutes, which become 1h0m5s.
    uint64_t seconds_ns = u % 60000000000ULL;
    uint64_t minutes = u / 60000000000ULL;
    uint64_t hours = minutes / 60;
    minutes %= 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    AppendFraction(out, seconds_ns, 9);
    out += "s";
  }
  return out;
}

std::string Since(std::chrono::steady_clock::time_point start) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start));
}

}  // namespace base
