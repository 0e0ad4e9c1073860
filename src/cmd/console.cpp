#include "cmd/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/io.h"

namespace cmd {

ConsoleCommand ParseConsoleLine(std::string_view line) {
  constexpr std::string_view kTrim = " \r\n";
  const size_t first = line.find_first_not_of(kTrim);
  if (first == std::string_view::npos) return ConsoleCommand::kNone;
  line = line.substr(first, line.find_last_not_of(kTrim) - first + 1);
  if (line == "r" || line == "restart") return ConsoleCommand::kRebuild;
  if (line == "s" || line == "stop") return ConsoleCommand::kStop;
  return ConsoleCommand::kNone;
}

namespace {

// Waits until `fd` can be read or `wake_fd` is readable; true for the
// latter, which wins when both are.
bool WaitForInput(int fd, int wake_fd) {
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = base::RetryOnInterrupt([&] { return ::poll(fds, 2, -1); });
    if (wake_fd >= 0 && fds[0].revents != 0) return true;
    // An error or a hang-up on the input is for its read to tell.
    if (ready < 0 || fds[1].revents != 0) return false;
  }
}

bool Woken(int wake_fd) {
  if (wake_fd < 0) return false;
  pollfd woken = {wake_fd, POLLIN, 0};
  return ::poll(&woken, 1, 0) > 0 && woken.revents != 0;
}

}  // namespace

void RunConsoleLoop(int fd, int wake_fd, const std::function<void()>& rebuild) {
  std::string pending;
  // Every byte is looked at once: `scanned` bytes of `pending` are known to
  // hold no line feed, and the bytes of finished lines are dropped once per
  // read, not once per line. A line of any length costs its length.
  size_t scanned = 0;
  char buffer[65536];
  for (;;) {
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', scanned)) != std::string::npos;) {
      const std::string_view line(pending.data() + start, newline + 1 - start);
      start = scanned = newline + 1;
      switch (ParseConsoleLine(line)) {
        case ConsoleCommand::kRebuild:
          if (Woken(wake_fd)) return;
          rebuild();
          break;
        case ConsoleCommand::kStop:
          return;
        case ConsoleCommand::kNone:
          break;
      }
    }
    pending.erase(0, start);
    scanned = pending.size();
    if (WaitForInput(fd, wake_fd)) return;
    const ssize_t n = base::RetryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      continue;
    }
    const std::string reason = n == 0 ? std::string("EOF") : std::string(std::strerror(errno));
    std::fputs((reason + "\n").c_str(), stdout);
    std::fflush(stdout);
    return;
  }
}

}  // namespace cmd
