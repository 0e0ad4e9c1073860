#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Content types by file extension, leading dot included. Lookups count case:
// ".JPG" is not ".jpg". Built once at start-up and only read afterwards.
extern const std::map<std::string, std::string, std::less<>> kMimeTypes;

// The table's value for the extension, if it has one.
std::optional<std::string_view> LookupMimeType(std::string_view extension);

// The part of the last element of `path` from its last "." on; empty when that
// element has no ".".
std::string_view FileExtension(std::string_view path);

}  // namespace server
