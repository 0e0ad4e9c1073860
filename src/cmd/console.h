#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cmd {

enum class ConsoleCommand { kNone, kRebuild, kStop };

// Looks a console line up after trimming spaces, carriage returns and line
// feeds from both ends; the match is exact and case-sensitive.
ConsoleCommand ParseConsoleLine(std::string_view line);

// Reads lines from `fd` until a stop command, the end of input or a read
// error, calling `rebuild` for each rebuild command. At the end of input or on
// a read error it prints the reason ("EOF" at the end) and a line feed on
// standard output. Text after the last line feed is dropped. Once `wake_fd`
// is readable (an end that came from elsewhere) it returns without a word,
// the commands not yet run dropped; -1: nothing wakes it.
void RunConsoleLoop(int fd, int wake_fd, const std::function<void()>& rebuild);

}  // namespace cmd
