#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The longest text a log line or a numbered error line carries. A thrown
// 10 MB message is a mistake to be told about, not to be printed whole.
inline constexpr size_t kMaxLineText = 4096;

// `text` when it holds at most `max` bytes; otherwise its first bytes up to
// `max` (not splitting a UTF-8 character) followed by " ... (N more bytes)",
// N the count left out.
std::string CutLine(std::string_view text, size_t max = kMaxLineText);

// Writes one log line to standard error: "YYYY/MM/DD HH:MM:SS message", with a
// line feed added when the message has none. The line goes out in one write, so
// lines from different threads never mix. The message is plain text: nothing in
// it is interpreted, whatever it holds. A message longer than kMaxLineText is
// cut (see CutLine).
void Log(std::string_view message);

// Formats the local-time prefix of a log line ("2026/12/16 14:05:09 ") for the
// given seconds since the epoch. Exposed for tests.
std::string LogPrefix(long long unix_seconds);

}  // namespace base
