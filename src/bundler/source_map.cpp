/*
 * Traces a place in a generated script back to its original by replaying the map's mappings text
 * from the start. The numbers there are differences from earlier ones, so the lookup can't jump to
 * a line. It decodes segment after segment, keeps running sums, and stops once it is past the
 * wanted column or line.
 */
#include "bundler/source_map.h"

#include <vector>

#include "json/reader.h"

namespace bundler {

namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads one base64 VLQ number at `pos`; false at a malformed one.
bool ReadVlq(std::string_view text, size_t& pos, int64_t& value) {
  // Each digit carries five bits, lowest group first, and its bit 32 says that another digit
  // follows. The lowest bit of the whole is the sign: "gB" is 32 then 1, which gives 1 << 5 = 32
  // and the value 16, while "D" is 3 and gives -1.
  uint64_t result = 0;
  int shift = 0;
  for (;;) {
    // The shift runs from 0 to 30, so an eighth digit is refused before it is read.
    if (pos >= text.size() || shift > 32) return false;
    const int digit = Base64Digit(text[pos++]);
    if (digit < 0) return false;
    result |= static_cast<uint64_t>(digit & 31) << shift;
    shift += 5;
    if ((digit & 32) == 0) break;
  }
  const int64_t magnitude = static_cast<int64_t>(result >> 1);
  value = (result & 1) ? -magnitude : magnitude;
  return true;
}

}  // namespace

std::optional<OriginalPlace> MapToOriginal(std::string_view map_json, uint32_t line,
                                           uint32_t column) {
  if (line == 0 || column == 0) return std::nullopt;
  json::Value map;
  if (!json::Parse(map_json, &map).ok()) return std::nullopt;
  const json::Value* sources_value = map.Find("sources");
  const json::Value* mappings_value = map.Find("mappings");
  const json::Array* sources = sources_value ? sources_value->AsArray() : nullptr;
  const std::string* mappings = mappings_value ? mappings_value->AsString() : nullptr;
  if (!sources || !mappings) return std::nullopt;

  // Source index, original line and column carry over from one segment to
  // the next across lines; the generated column starts again on every line.
  const std::string_view text = *mappings;
  const int64_t target_line = static_cast<int64_t>(line) - 1;
  const int64_t target_column = static_cast<int64_t>(column) - 1;
  int64_t generated_line = 0, generated_column = 0;
  int64_t source = 0, original_line = 0, original_column = 0;
  std::optional<OriginalPlace> found;
  size_t pos = 0;
  while (pos < text.size() && generated_line <= target_line) {
    if (text[pos] == ';') {
      ++generated_line;
      generated_column = 0;
      ++pos;
      continue;
    }
    if (text[pos] == ',') {
      ++pos;
      continue;
    }
    int64_t fields[5] = {0, 0, 0, 0, 0};
    int count = 0;
    while (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
      if (count == 5 || !ReadVlq(text, pos, fields[count])) return std::nullopt;
      ++count;
    }
    if (count == 0) return std::nullopt;
    generated_column += fields[0];
    const bool mapped = count >= 4;
    if (mapped) {
      source += fields[1];
      original_line += fields[2];
      original_column += fields[3];
    }
    // Segments of earlier lines are decoded only for their share in the running sums.
    if (generated_line != target_line) continue;
    // Relies on the columns rising within a line.
    if (generated_column > target_column) break;
    // A segment with fewer than four fields maps nothing and ends the reach of the one before it,
    // so the earlier find has to go.
    found.reset();
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (mapped && source >= 0 && static_cast<size_t>(source) < sources->size() &&
        original_line >= 0 && original_column >= 0) {
      const std::string* path = (*sources)[static_cast<size_t>(source)].AsString();
      if (path) {
        found = OriginalPlace{*path, static_cast<uint32_t>(original_line + 1),
                              static_cast<uint32_t>(original_column + 1)};
      }
    }
  }
  return found;
}

}  // namespace bundler
