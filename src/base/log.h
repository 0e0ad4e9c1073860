#pragma once

#include <string>
#include <string_view>

namespace base {

// Writes one log line to standard error: "YYYY/MM/DD HH:MM:SS message", with a
// line feed added when the message has none. The line goes out in one write, so
// lines from different threads never mix. The message is plain text: nothing in
// it is interpreted, whatever it holds.
void Log(std::string_view message);

// Formats the local-time prefix of a log line ("2026/12/16 14:05:09 ") for the
// given seconds since the epoch. Exposed for tests.
std::string LogPrefix(long long unix_seconds);

}  // namespace base
