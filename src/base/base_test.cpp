/*
 * Pins the exact texts the base helpers produce for durations, paths, quoting, escaping, statuses
 * and log lines. Most tests run a table of inputs through a function and print the input or
 * expected text on failure, so a new edge case is usually one more row. The log tests instead
 * capture stderr and skip a 20-byte prefix on each line, the length that the LogPrefix test fixes;
 * a change to the prefix format breaks them together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/status.h"

namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, WritesTheDurationText) {
  // The rows sit on both sides of each change of unit, such as 999 and 1000. For 123250000000, two
  // minutes take 120000000000 and the remaining 3250000000 gives 3.25s. Once hours appear, zero
  // minutes are still written, as in 1h0m5s. INT64_MIN is there because its magnitude does not fit
  // in an int64_t.
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {800, "800ns"},
      {999, "999ns"},
      {1000, "1\xC2\xB5s"},
      {12500, "12.5\xC2\xB5s"},
      {1234567, "1.234567ms"},
      {450000000, "450ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {1500000000, "1.5s"},
      {123250000000, "2m3.25s"},
      {60000000000, "1m0s"},
      {3605000000000, "1h0m5s"},
      {3600000000001, "1h0m0.000000001s"},
      {-1500000000, "-1.5s"},
      {-800, "-800ns"},
      {-12500, "-12.5\xC2\xB5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

TEST(CleanPath, FollowsTheLexicalRules) {
  // A ".." at the root is dropped, but one that climbs above a relative path is kept: in
  // abc/def/../../.. two of them cancel def and abc and the third remains. Percent escapes are
  // plain characters here and are not decoded.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/src", "/src"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"./a", "a"},
      {"abc/def/../../..", ".."},
      {"/My Source/%20/x", "/My Source/%20/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::CleanPath(c.in), c.out) << c.in;
}

TEST(JoinPath, ConcatenatesBeforeCleaning) {
  // An empty first part still gets its separator, so the result is absolute; callers must not pass
  // an empty folder to mean the current one.
  EXPECT_EQ(base::JoinPath({"", "src"}), "/src");
  EXPECT_EQ(base::JoinPath({"/p/", "src"}), "/p/src");
  // The parts give /p/x/../bundles/ before cleaning, and only then does the ".." remove x.
  EXPECT_EQ(base::JoinPath({"/p/x/..", "bundles/", ""}), "/p/bundles");
  EXPECT_EQ(base::JoinPath({"/p", "bundles/", "a/b"}), "/p/bundles/a/b");
  EXPECT_EQ(base::JoinPath({"rel", "src"}), "rel/src");
}

TEST(PathParts, DirAndBase) {
  EXPECT_EQ(base::DirName("/p/src/A/main.ts"), "/p/src/A");
  EXPECT_EQ(base::DirName("main.ts"), ".");
  EXPECT_EQ(base::DirName("/main.ts"), "/");
  // A trailing slash is ignored, so a folder path gives the folder's name and not an empty string.
  EXPECT_EQ(base::BaseName("/p/src/A/"), "A");
  EXPECT_EQ(base::BaseName("A/index"), "index");
  EXPECT_EQ(base::BaseName("/"), "/");
}

TEST(PathParts, RelativeAndAbsolute) {
  EXPECT_EQ(base::RelativePath("/p/src/A/qmconfig.ts", "/p"), "src/A/qmconfig.ts");
  // The target comes first and the base second. The target is cleaned before the comparison: its
  // two ".." remove A and bundles, leaving /p/src/x.ts.
  EXPECT_EQ(base::RelativePath("/p/bundles/A/../../src/x.ts", "/p/"), "src/x.ts");
  EXPECT_EQ(base::RelativePath("/node_modules/m/i.js", "/p/q"), "../../node_modules/m/i.js");
  EXPECT_EQ(base::RelativePath("/p", "/p"), ".");
  EXPECT_EQ(base::AbsolutePath("/a/../b"), "/a/../b");  // absolute ones stay as typed
  EXPECT_EQ(base::AbsolutePath(""), "");
  EXPECT_TRUE(base::IsAbsolutePath(base::AbsolutePath("x/./y")));
  EXPECT_EQ(base::BaseName(base::AbsolutePath("x/./y/")), "y");
}

TEST(Quote, EscapesLikeTheUsageErrorsNeed) {
  EXPECT_EQ(base::Quote("bogus"), "\"bogus\"");
  EXPECT_EQ(base::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(base::Quote("tab\tnl\n"), "\"tab\\tnl\\n\"");
  EXPECT_EQ(base::Quote("\x01"), "\"\\x01\"");
  EXPECT_EQ(base::Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // A byte that is not valid UTF-8 is escaped by its value, while the valid é above passes
  // unchanged. U+2028 is valid too but separates lines, so it is escaped as well.
  EXPECT_EQ(base::Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(base::Quote("\xE2\x80\xA8"), "\"\\u2028\"");
  EXPECT_EQ(base::QuoteChar('o'), "'o'");
  EXPECT_EQ(base::QuoteChar('\''), "'\\''");
  EXPECT_EQ(base::BackQuote("nosuch"), "`nosuch`");
  // Text that holds a backquote or a newline cannot stand between backquotes and falls back to the
  // double-quoted form; a tab does not force that.
  EXPECT_EQ(base::BackQuote("a`b"), "\"a`b\"");
  EXPECT_EQ(base::BackQuote("a\tb"), "`a\tb`");
  EXPECT_EQ(base::BackQuote("a\nb"), "\"a\\nb\"");
}

TEST(EscapeControls, OnlyWhatCouldBreakALine) {
  // `loose` is the default result and `strict` the one with the flag set. They differ in two rows:
  // strict doubles a backslash and escapes an invalid byte, so its output can be told apart from
  // text that merely looks escaped.
  struct Case {
    std::string in, loose, strict;
  };
  const Case cases[] = {
      {"plain a\\b \"q\" caf\xC3\xA9 100%", "plain a\\b \"q\" caf\xC3\xA9 100%",
       "plain a\\\\b \"q\" caf\xC3\xA9 100%"},
      {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab", "line\\nbreak\\r\\ttab"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f", "bell\\x07 del\\x7f"},
      {"ls\xE2\x80\xA8 c1\xC2\x85", "ls\\u2028 c1\\u0085", "ls\\u2028 c1\\u0085"},
      {"raw\xff", "raw\xff", "raw\\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::EscapeControls(c.in), c.loose) << c.in;
    EXPECT_EQ(base::EscapeControls(c.in, true), c.strict) << c.in;
  }
}

// The row with a zero byte passes its length, 5, because a string built from the bare literal
// would end at that byte. The bytes c0 ae are not valid UTF-8, so each is escaped on its own and
// none is read as a dot.
TEST(EscapeControls, StrictFormForTextFromTheNetwork) {
  // What a client sends is logged in this form: it can neither start a line
  // of its own nor fake an escape.
  const std::pair<std::string, std::string> cases[] = {
      {"/My Source/index.js", "/My Source/index.js"},
      {"/caf\xc3\xa9/\xe2\x9c\x93", "/caf\xc3\xa9/\xe2\x9c\x93"},
      {"/x\n2026/01/01 00:00:00 server: GET /forged",
       "/x\\n2026/01/01 00:00:00 server: GET /forged"},
      {"/a\rb\tc", "/a\\rb\\tc"},
      {std::string("/\0\x01\x1b\x7f", 5), "/\\x00\\x01\\x1b\\x7f"},
      {"/\xc2\x85/\xe2\x80\xa8/\xe2\x80\xa9", "/\\u0085/\\u2028/\\u2029"},
      {"/\xc0\xae\xc0\xae/", "/\\xc0\\xae\\xc0\\xae/"},
      {"/a\\nb", "/a\\\\nb"},
  };
  for (const auto& [raw, escaped] : cases)
    EXPECT_EQ(base::EscapeControls(raw, /*strict=*/true), escaped) << escaped;
}

TEST(Status, FailuresCarryTheTextShownAndTheErrno) {
  EXPECT_TRUE(base::OkStatus().ok());
  EXPECT_EQ(base::OkStatus().message(), "");

  const base::Status missing = base::Status::PathError("open", "/no/such", ENOENT);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "open /no/such: No such file or directory");
  EXPECT_EQ(missing.error_number(), ENOENT);

  // A failure without a system call behind it still fails, with no errno.
  const base::Status plain = base::Status::Error("");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.error_number(), 0);

  // A failed write names the file and keeps the system's reason.
  const base::Status written = base::WriteFile("/proc/version/x", "data");
  // /proc/version is a regular file, so using it as a folder fails with ENOTDIR even for root, and
  // the test leaves nothing behind.
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.message(), "open /proc/version/x: Not a directory");
  EXPECT_EQ(written.error_number(), ENOTDIR);
}

TEST(LogPrefix, IsDateSpaceTimeSpace) {
  std::string prefix = base::LogPrefix(0);
  // Ten characters of date, a space, eight of time and a space make 20. The log tests below cut
  // lines at this offset.
  ASSERT_EQ(prefix.size(), 20u);
  EXPECT_EQ(prefix[4], '/');
  EXPECT_EQ(prefix[7], '/');
  EXPECT_EQ(prefix[10], ' ');
  EXPECT_EQ(prefix[13], ':');
  EXPECT_EQ(prefix[16], ':');
  EXPECT_EQ(prefix[19], ' ');
}

TEST(CutLine, KeepsShortTextAndSaysHowMuchWasCut) {
  EXPECT_EQ(base::CutLine("short", 5), "short");
  EXPECT_EQ(base::CutLine("", 5), "");
  // Eight bytes with a limit of 5 leave 3. In the next case the limit falls inside the two-byte
  // character, so only 4 bytes are kept and the count rises to 4.
  EXPECT_EQ(base::CutLine("abcdefgh", 5), "abcde ... (3 more bytes)");
  // Never half a character: "é" is two bytes, cut before it.
  EXPECT_EQ(base::CutLine("abcd\xc3\xa9"
                          "fg",
                          5),
            "abcd ... (4 more bytes)");
  // Without a limit argument 4096 bytes are kept: 10485760 - 4096 = 10481664.
  const std::string huge(10 * 1024 * 1024, 'x');
  EXPECT_EQ(base::CutLine(huge), std::string(4096, 'x') + " ... (10481664 more bytes)");
}

TEST(Log, CutsLongMessages) {
  testing::internal::CaptureStderr();
  base::Log(std::string(5000, 'y') + "\n");
  base::Log(std::string(4096, 'z') + "\n");
  std::string err = testing::internal::GetCapturedStderr();
  // The first line runs from after its prefix to its newline, and 5000 - 4096 = 904 bytes were
  // cut. The second starts 21 bytes past that newline's position, one for the newline and 20 for
  // the prefix. Its message of exactly 4096 bytes stays whole, so the closing newline does not
  // count towards the limit.
  EXPECT_EQ(err.substr(20, err.find('\n') - 20), std::string(4096, 'y') + " ... (904 more bytes)");
  EXPECT_EQ(err.substr(err.find('\n') + 21), std::string(4096, 'z') + "\n");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // The percent signs must come out as typed, which shows the message is not used as a format
      // string.
      for (int i = 0; i < 200; ++i) base::Log("thread " + std::to_string(t) + " %v %s line");
    });
  }
  for (auto& th : threads) th.join();
  base::Log("ends with newline\n");
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = err.substr(start, end - start);
    // The size is checked first so that compare(20) stays in range. The ending is 11 bytes long;
    // if two messages ran together, its first occurrence would lie before the end of the line and
    // the check would fail.
    EXPECT_TRUE(line.size() > 20 &&
                (line.compare(20, std::string::npos, "ends with newline") == 0 ||
                 line.find(" %v %s line") == line.size() - 11))
        << line;
    ++lines;
    start = end + 1;
  }
  // Eight threads with 200 lines each and the closing one make 1601. A message that already ends
  // in a newline gets no second one, or an empty line would have failed above.
  EXPECT_EQ(lines, 8u * 200u + 1u);
}

}  // namespace
