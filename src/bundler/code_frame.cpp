#include "bundler/code_frame.h"

#include <string_view>

#include "base/quote.h"

namespace bundler {

namespace {

// The most of a line a frame shows, in characters: a minified line can be
// megabytes long, and only its part around the column helps.
constexpr size_t kFrameWidth = 120;

// Characters, not bytes: what the caret line has to count to stand under
// the column in a terminal.
size_t Width(std::string_view text) {
  size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace

std::vector<std::string> CodeFrame(const Location& place) {
  const std::string_view line = place.line_text;
  if (line.empty()) return {};
  // Each character as shown, and where the shown text stands before it.
  std::vector<std::string> cells;
  std::vector<size_t> at = {0};
  size_t caret = std::string_view::npos;  // the cell the column falls in
  for (size_t pos = 0; pos < line.size();) {
    const size_t start = pos;
    bool valid = true;
    const char32_t c = base::DecodeUtf8(line, pos, valid);
    if (caret == std::string_view::npos && pos > place.column) caret = cells.size();
    cells.push_back(c == '\t' ? "  " : base::EscapeControls(line.substr(start, pos - start)));
    at.push_back(at.back() + Width(cells.back()));
  }
  if (caret == std::string_view::npos) caret = cells.size();  // past the end: an end of file

  size_t from = 0;
  size_t to = cells.size();
  if (at.back() > kFrameWidth) {
    const size_t left = at[caret] > kFrameWidth / 2 ? at[caret] - kFrameWidth / 2 : 0;
    while (from < cells.size() && at[from] < left) ++from;
    to = from;
    while (to < cells.size() && at[to + 1] - at[from] <= kFrameWidth) ++to;
    // Near the line's end, the window takes the room left on the other side.
    while (from > 0 && at[to] - at[from - 1] <= kFrameWidth) --from;
  }
  std::string shown = from > 0 ? "..." : "";
  const size_t pad = shown.size() + at[caret] - at[from];
  for (size_t i = from; i < to; ++i) shown += cells[i];
  if (to < cells.size()) shown += "...";

  const std::string number = std::to_string(place.line);
  return {
      "bundler:     " + number + " \u2502 " + shown,
      "bundler:     " + std::string(number.size(), ' ') + " \u2575 " + std::string(pad, ' ') + "^"};
}

}  // namespace bundler
