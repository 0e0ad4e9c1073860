/*
 * Gets from a path to a content type in two independent steps: FileExtension cuts the suffix off
 * the path, and LookupMimeType searches a constant table for it.
 */
#include "server/mime_types.h"

namespace server {

// std::less<> lets find compare a string_view with the keys directly, without building a
// std::string.
const std::map<std::string, std::string, std::less<>> kMimeTypes = {
    {".css", "text/css"},
    {".eot", "application/vnd.ms-fontobject"},
    {".gif", "image/gif"},
    {".html", "text/html"},
    {".jpg", "image/jpg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".mp4", "video/mp4"},
    {".otf", "application/font-otf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "application/font-ttf"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".woff", "application/font-woff"},
};

std::optional<std::string_view> LookupMimeType(std::string_view extension) {
  auto it = kMimeTypes.find(extension);
  if (it == kMimeTypes.end()) return std::nullopt;
  // The view points into the table's own string, so it stays valid after the return.
  return std::string_view(it->second);
}

std::string_view FileExtension(std::string_view path) {
  // Here i is one past the character looked at, so the unsigned index stops at 0 without wrapping.
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace server
