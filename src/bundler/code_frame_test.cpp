/*
 * Checks CodeFrame's two output lines character by character, for short lines, for lines wider
 * than the frame and for a place without text. Expected carets are written out as literal spaces,
 * so a shift of one column fails.
 */
#include "bundler/code_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bundler {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// `column` is a byte offset from 0, so 0 puts the caret under the first character.
Location At(uint32_t line, uint32_t column, std::string text) {
  return {"src/A/main.ts", line, column, std::move(text)};
}

TEST(CodeFrame, PutsTheCaretUnderTheColumnsCharacter) {
  const struct {
    const char* name;
    Location place;
    std::vector<std::string> frame;
  } cases[] = {
      {"a syntax error",
       At(3, 18, "export const b = (;"),
       {"bundler:     3 \u2502 export const b = (;", "bundler:       \u2575                   ^"}},
      {"the first column of a wider line number",
       At(120, 0, "}}"),
       {"bundler:     120 \u2502 }}", "bundler:         \u2575 ^"}},
      // The column counts bytes; the caret counts characters.
      {"after characters of several bytes",
       At(1, 12, "const \xc3\xa9\xe2\x82\xac = x;"),
       {"bundler:     1 \u2502 const \xc3\xa9\xe2\x82\xac = x;",
        "bundler:       \u2575          ^"}},
      {"after tabs and a control character",
       At(2, 3, "\t\x01\tx"),
       {"bundler:     2 \u2502   \\x01  x", "bundler:       \u2575         ^"}},
      {"past the line's end",
       At(4, 6, "f( {"),
       {"bundler:     4 \u2502 f( {", "bundler:       \u2575     ^"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the several-bytes case, byte 12 is the "=": six characters of "const ", two more taking
    // five bytes and a space precede it, so the caret gets 9 spaces.
    EXPECT_EQ(CodeFrame(c.place), c.frame);
  }
}

TEST(CodeFrame, ShowsALongLineAroundTheColumn) {
  const std::string line = std::string(1000, 'a') + "X" + std::string(1000, 'b');
  // The window starts 60 before the column, at 940, and ends before 1060: 60 a's, the X, 59 b's.
  // The caret's 63 spaces are those 60 plus the leading "...".
  const std::vector<std::string> middle = CodeFrame(At(1, 1000, line));
  // Stops the test here on a wrong size, as the lines below index both entries.
  ASSERT_EQ(middle.size(), 2u);
  const std::string kGutter = "bundler:     1 \u2502 ";
  EXPECT_EQ(middle[0], kGutter + "..." + std::string(60, 'a') + "X" + std::string(59, 'b') + "...");
  EXPECT_EQ(middle[1], "bundler:       \u2575 " + std::string(63, ' ') + "^");

  // At either end, the window takes its whole width from the line.
  const std::vector<std::string> start = CodeFrame(At(1, 2, line));
  EXPECT_EQ(start[0], kGutter + std::string(120, 'a') + "...");
  EXPECT_EQ(start[1], "bundler:       \u2575   ^");
  // Column 2001 is one past the last character. Only 60 characters follow the window's first
  // start, 1941, so it moves back to 1881 to fill 120.
  const std::vector<std::string> end = CodeFrame(At(1, 2001, line));
  EXPECT_EQ(end[0], kGutter + "..." + std::string(120, 'b'));
  EXPECT_EQ(end[1], "bundler:       \u2575 " + std::string(123, ' ') + "^");
}

TEST(CodeFrame, NothingWithoutTheLinesText) { EXPECT_THAT(CodeFrame(At(3, 4, "")), IsEmpty()); }

}  // namespace
}  // namespace bundler
