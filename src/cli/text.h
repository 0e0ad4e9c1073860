#pragma once

#include <string>
#include <string_view>

namespace cli {

bool StartsWith(std::string_view text, std::string_view prefix);

// Every occurrence of `from` replaced by `to`, left to right, never rescanning
// replaced text.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace cli
