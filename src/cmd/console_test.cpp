/*
 * Runs RunConsoleLoop on a real pipe and checks, per case, how often the rebuild callback ran and
 * what was printed. A second thread writes while the loop reads, so input larger than the pipe's
 * buffer can't block the test. The expected output tells the two endings apart: "EOF\n" at the end
 * of input, nothing after a stop command.
 */
#include "cmd/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace cmd {
namespace {

struct Outcome {
  int rebuilds = 0;
  std::string out;  // what the loop printed
};

// Feeds the writes to the loop through a pipe, one after another.
Outcome Feed(const std::vector<std::string>& writes) {
  ::signal(SIGPIPE, SIG_IGN);  // the loop may stop before the last write
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (const std::string& write : writes) {
      for (size_t done = 0; done < write.size();) {
        ssize_t n = ::write(fds[1], write.data() + done, write.size() - done);
        if (n <= 0) break;  // the loop stopped reading
        done += static_cast<size_t>(n);
      }
    }
    ::close(fds[1]);
  });
  Outcome outcome;
  testing::internal::CaptureStdout();
  RunConsoleLoop(fds[0], [&] { ++outcome.rebuilds; });
  outcome.out = testing::internal::GetCapturedStdout();
  ::close(fds[0]);  // a writer still writing gets EPIPE
  // The thread uses `fds` and `writes` by reference, so it must end before they go out of scope.
  writer.join();
  return outcome;
}

TEST(ConsoleTest, ReadsCommandsWhateverTheWritesLookLike) {
  const std::string kLong(32 * 1024 * 1024, 'x');
  const std::string kSpaces(8 * 1024 * 1024, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    int rebuilds;
    std::string out;
  };
  // In the first case "r", "restart" and " r " each count and "x" does not, which makes 3
  // rebuilds.
  const Case cases[] = {
      {"lines in one write", {"r\nrestart\n r \nx\n"}, 3, "EOF\n"},
      {"a line split across writes", {"re", "sta", "rt\r", "\n"}, 1, "EOF\n"},
      {"stop ends reading", {"r\ns\nr\n"}, 1, ""},
      {"text after the last line feed is dropped", {"r\nr"}, 1, "EOF\n"},
      {"a long line, then commands", {kLong, "\nr\n", "stop\n"}, 1, ""},
      {"a long line in pieces around a command", {kSpaces, "r", kSpaces, "\n"}, 1, "EOF\n"},
      {"many short lines", {std::string(1 << 20, '\n') + "r\n"}, 1, "EOF\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Feed(c.writes);
    EXPECT_EQ(outcome.rebuilds, c.rebuilds) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace cmd
