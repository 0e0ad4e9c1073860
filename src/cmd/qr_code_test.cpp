#include "cmd/qr_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "status_matchers.h"

namespace cmd {
namespace {

using testsupport::IsOk;

// The modules a drawing shows, read back from its half blocks: row by row,
// true for dark, two rows to a line.
std::vector<std::vector<bool>> ReadDrawing(const std::string& drawn) {
  const std::string colours = "\x1b[30;107m";
  const std::string reset = "\x1b[0m";
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(drawn);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.substr(0, colours.size()), colours);
    EXPECT_EQ(line.substr(line.size() - reset.size()), reset);
    line = line.substr(colours.size(), line.size() - colours.size() - reset.size());
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (size_t at = 0; at < line.size();) {
      const auto is = [&](const std::string& piece) {
        if (line.compare(at, piece.size(), piece) != 0) return false;
        at += piece.size();
        return true;
      };
      if (is(" ")) {
        top.push_back(false), bottom.push_back(false);
      } else if (is("\u2580")) {
        top.push_back(true), bottom.push_back(false);
      } else if (is("\u2584")) {
        top.push_back(false), bottom.push_back(true);
      } else if (is("\u2588")) {
        top.push_back(true), bottom.push_back(true);
      } else {
        ADD_FAILURE() << "not a half block at " << at << " in " << line;
        return rows;
      }
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

// Whether the 7-by-7 finder pattern sits with its corner at (x, y): a dark
// ring, a light ring, a dark 3-by-3 centre.
bool FinderAt(const QrCode& code, int x, int y) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::min(std::min(dx, dy), std::min(6 - dx, 6 - dy));
      if (code.Dark(x + dx, y + dy) != (ring != 1)) return false;
    }
  }
  return true;
}

TEST(QrCode, AUrlIsDrawnAsItsModulesInsideAQuietZone) {
  QrCode code;
  ASSERT_THAT(EncodeQrCode("http://192.0.2.7:8080/", &code), IsOk());
  // Version 2 (25 modules) is the smallest that holds 22 bytes at level M.
  ASSERT_EQ(code.width, 25);
  ASSERT_EQ(code.dark.size(), 25u * 25u);
  EXPECT_TRUE(FinderAt(code, 0, 0));
  EXPECT_TRUE(FinderAt(code, code.width - 7, 0));
  EXPECT_TRUE(FinderAt(code, 0, code.width - 7));
  EXPECT_FALSE(FinderAt(code, code.width - 7, code.width - 7));

  const std::vector<std::vector<bool>> rows = ReadDrawing(DrawQrCode(code));
  const int size = code.width + 8;
  // An odd count of rows leaves the last line's lower half to the margin.
  ASSERT_EQ(rows.size(), static_cast<size_t>(size + 1));
  for (int y = 0; y <= size; ++y) {
    ASSERT_EQ(rows[y].size(), static_cast<size_t>(size)) << "row " << y;
    for (int x = 0; x < size; ++x) {
      const bool inside = x >= 4 && y >= 4 && x < size - 4 && y < size - 4;
      EXPECT_EQ(rows[y][x], inside && code.Dark(x - 4, y - 4)) << x << ", " << y;
    }
  }
}

TEST(QrCode, TextTooLongForAnyVersionFails) {
  QrCode code;
  EXPECT_FALSE(EncodeQrCode(std::string(8000, 'a'), &code).ok());
}

}  // namespace
}  // namespace cmd
