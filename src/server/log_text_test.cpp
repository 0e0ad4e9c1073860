/*
 * Feeds EscapeLogText a table of raw and expected texts, both ones that must come through
 * unchanged, such as valid UTF-8, and ones that must be escaped.
 */
#include "server/log_text.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(LogTextTest, EscapesWhatCouldBreakOrFakeALine) {
  // The pairs hold std::string because one row contains a zero byte: its explicit length of 5
  // keeps the bytes after it.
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
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(EscapeLogText(raw), escaped) << escaped;
}

}  // namespace
}  // namespace server
