#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

// What the router does with a request target, before any handler runs.
struct Route {
  enum class Kind {
    kHandle,      // pass to the request handler with `path`
    kRedirect,    // 301 to `location`; the handler never sees it
    kBadRequest,  // 400: "*", a target that is no path, a broken %-escape
  };
  Kind kind = Kind::kBadRequest;
  std::string path;      // kHandle: the percent-decoded path, without the query
  std::string location;  // kRedirect: the canonical path, plus "?query" when there is one
};

// Routes an origin-form ("/a/b?q") or absolute-form ("http://host/a/b?q")
// request target. The path is compared, still percent-encoded, with its
// canonical form; a mismatch redirects, so "%2e%2e" is not a dot segment here.
Route RouteRequest(std::string_view target);

// The canonical form of a path: rooted, no "." or ".." segments, no empty
// segments, a trailing slash kept.
std::string CanonicalPath(std::string_view path);

// Decodes %XX escapes; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

// The body of a redirect answer to GET: a short HTML link to the location.
std::string RedirectBody(std::string_view location);

}  // namespace server
