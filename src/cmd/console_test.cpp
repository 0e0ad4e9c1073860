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
  RunConsoleLoop(fds[0], -1, [&] { ++outcome.rebuilds; });
  outcome.out = testing::internal::GetCapturedStdout();
  ::close(fds[0]);  // a writer still writing gets EPIPE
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

// An end that comes from elsewhere (a build, the watcher) while the input
// stays open: the loop returns at once, whether it was waiting for input
// or held a command it had read but not run yet, which is dropped.
TEST(ConsoleTest, AWakeEndsItWithoutAWord) {
  for (const std::string input : {"r\n", "r\nr\n"}) {
    SCOPED_TRACE(input);
    int in[2];
    int wake[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(wake), 0);
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    int rebuilds = 0;
    testing::internal::CaptureStdout();
    RunConsoleLoop(in[0], wake[0], [&] {
      ++rebuilds;
      EXPECT_EQ(::write(wake[1], "x", 1), 1);
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rebuilds, 1);
    for (int fd : {in[0], in[1], wake[0], wake[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace cmd
