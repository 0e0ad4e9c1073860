/*
 * Runs the answer-bound parser over a table of texts, covering both ends of the accepted range and
 * the values just past them.
 */
#include "esbuild/bounds.h"

#include <gtest/gtest.h>

#include <chrono>

#include "status_matchers.h"

namespace esbuild {
namespace {

using std::chrono::seconds;
using testsupport::FailsWith;
using testsupport::IsOk;

TEST(BoundsTest, ReadsTheAnswerBoundInWholeSeconds) {
  // 4294967296 is one past uint32_t: from_chars consumes every digit but leaves the value at 0, so
  // the range check is what refuses it.
  const struct {
    const char* text;
    int seconds;  // 0: refused
  } cases[] = {
      {"300", 300}, {"1", 1},  {"604800", 604800}, {"0", 0},           {"604801", 0},
      {"", 0},      {"-5", 0}, {"+5", 0},          {" 5", 0},          {"5s", 0},
      {"1.5", 0},   {"5m", 0}, {"abc", 0},         {"99999999999", 0}, {"4294967296", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::milliseconds bound = std::chrono::minutes(5);
    base::Status parsed = ParseAnswerBound(c.text, &bound);
    if (c.seconds > 0) {
      EXPECT_THAT(parsed, IsOk());
      EXPECT_EQ(bound, seconds(c.seconds));
    } else {
      EXPECT_THAT(parsed, FailsWith("not a whole number of seconds from 1 to 604800"));
      // A refused text must leave the caller's bound untouched, since ProgramBounds keeps its
      // default that way.
      EXPECT_EQ(bound, std::chrono::minutes(5));
    }
  }
}

}  // namespace
}  // namespace esbuild
