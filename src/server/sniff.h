#pragma once

#include <string>
#include <string_view>

namespace server {

// How many leading bytes of a body the sniffer looks at.
inline constexpr size_t kSniffLength = 512;

// The Content-Type for a body whose type nobody declared, following the WHATWG
// MIME Sniffing rules for identifying an unknown MIME type, scriptable types
// (HTML, XML, PDF) included, plus the standard's font signatures. Text types
// carry the charset a server is expected to declare: "text/html;
// charset=utf-8", "text/xml; charset=utf-8", "text/plain; charset=utf-8" (or
// utf-16be/utf-16le after such a byte-order mark). Anything else unrecognised
// and holding binary bytes is "application/octet-stream". Only the first
// kSniffLength bytes count.
std::string SniffContentType(std::string_view body);

}  // namespace server
