#include "server/log_text.h"

#include <cstdio>

#include "base/quote.h"

namespace server {

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  char buffer[16];
  while (pos < text.size()) {
    const size_t start = pos;
    bool valid = true;
    char32_t c = base::DecodeUtf8(text, pos, valid);
    if (!valid) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[start]));
      out += buffer;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      out += buffer;
    } else if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace server
