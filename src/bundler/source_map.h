#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bundler {

// A place in an original file named by a source map.
struct OriginalPlace {
  std::string source;   // as the map lists it: relative to the map's own folder
  uint32_t line = 0;    // 1-based
  uint32_t column = 0;  // 1-based
};

// Looks up a place of the generated script (1-based line and column, as the
// interpreter reports them) in a version 3 source map: the mapping of the
// last segment at or before that column on that line. Nothing when the map
// can't be read or has no mapping there.
std::optional<OriginalPlace> MapToOriginal(std::string_view map_json, uint32_t line,
                                           uint32_t column);

}  // namespace bundler
