/*
 * Decides from the request target alone whether to serve, redirect or refuse it. RouteRequest
 * drops a scheme and host, splits off the query, and then works on the path twice: decoded for the
 * handler, and still encoded for the comparison with CanonicalPath. The remaining helpers make the
 * location fit for a header and for HTML.
 */
#include "server/router.h"

#include <cctype>

#include "base/path.h"
#include "base/quote.h"

namespace server {

namespace {

// Length of a leading "scheme://" (RFC 3986 scheme), or 0 when there is none.
size_t SchemePrefixLength(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return 0;
  size_t i = 1;
  while (i < target.size()) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') break;
    ++i;
  }
  if (target.substr(i, 3) != "://") return 0;
  return i + 3;
}

// Location values stay plain ASCII: bytes outside printable ASCII become %XX.
std::string EscapeLocation(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : location) {
    unsigned char c = static_cast<unsigned char>(ch);
    // "%" itself passes through, so escapes already in the path are not encoded twice; line breaks
    // and spaces do become escapes.
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string CanonicalPath(std::string_view path) {
  std::string rooted = "/";
  if (!path.empty() && path.front() == '/') {
    rooted = std::string(path);
  } else {
    rooted.append(path);
  }
  std::string clean = base::CleanPath(rooted);
  // Puts back the trailing slash that cleaning drops, except for the root, which would become
  // "//".
  if (rooted.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "/a%2" the "%" is at 2, and 2 + 2 reaches the size
    // of 4.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = base::HexDigitValue(text[i + 1]);
    int low = base::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Together with the loop's own step this passes the whole escape, so decoded output is never
    // decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

Route RouteRequest(std::string_view target) {
  Route route;
  if (target == "*") return route;
  if (size_t prefix = SchemePrefixLength(target); prefix > 0) {
    size_t path_start = target.find_first_of("/?", prefix);
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  } else if (target.empty() || target.front() != '/') {
    return route;
  }
  std::string_view raw_path = target;
  std::string_view query;
  if (size_t mark = target.find('?'); mark != std::string_view::npos) {
    raw_path = target.substr(0, mark);
    query = target.substr(mark + 1);
  }
  // Decoded before the canonical check, so a broken escape is refused even where the path would
  // otherwise redirect.
  std::optional<std::string> decoded = PercentDecode(raw_path);
  if (!decoded) return route;
  std::string canonical = CanonicalPath(raw_path);
  if (canonical != raw_path) {
    route.kind = Route::Kind::kRedirect;
    route.location = canonical;
    // An empty query loses its mark: "/a/..?" redirects to plain "/".
    if (!query.empty()) {
      route.location.push_back('?');
      route.location.append(query);
    }
    route.location = EscapeLocation(route.location);
    return route;
  }
  route.kind = Route::Kind::kHandle;
  route.path = std::move(*decoded);
  return route;
}

std::string RedirectBody(std::string_view location) {
  return "<a href=\"" + EscapeHtml(location) + "\">Moved Permanently</a>.\n\n";
}

}  // namespace server
