#pragma once

#include <string>
#include <string_view>

namespace server {

// Text from the network made safe for a log line: control characters (line
// breaks above all), U+2028/U+2029 and bytes that are not UTF-8 become
// backslash escapes (\n, \x01, \u2028, \xc0), and a backslash becomes "\\",
// so a client can neither start a line of its own nor fake an escape.
std::string EscapeLogText(std::string_view text);

}  // namespace server
