/*
 * Turns text into forms fit for messages, one code point at a time. Quote, BackQuote and
 * EscapeControls all walk the text with DecodeUtf8, which moves the position on at every call, so
 * each loop ends even on broken input. Quote and QuoteChar share AppendEscaped, which asks
 * IsPrintable what may stand as it is. EscapeControls has its own, narrower set of escapes.
 */
#include "base/quote.h"

#include <cstdio>

namespace base {

namespace {

// The tests run in order, and whatever no range rejects is printable up to U+10FFFF. Unassigned
// code points therefore count as printable.
bool IsPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c < 0x7f) return true;
  if (c >= 0x80 && c <= 0xa0) return false;           // C1 controls and no-break space
  if (c == 0xad) return false;                        // soft hyphen
  if (c >= 0x2000 && c <= 0x200f) return c < 0x200b;  // spaces print; zero-width marks don't
  if (c >= 0x2028 && c <= 0x202f) return false;
  if (c >= 0x205f && c <= 0x206f) return false;
  if (c == 0x3000) return false;
  if (c >= 0xd800 && c <= 0xdfff) return false;
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c == 0xfeff) return false;
  if (c >= 0xfff9 && c <= 0xfffb) return false;
  // The mask drops the plane and the lowest bit, so it matches the last two code points of every
  // plane: 0x1ffff & 0xfffe is 0xfffe.
  if ((c & 0xfffe) == 0xfffe) return false;  // noncharacters
  if (c >= 0xf0000) return false;            // private use planes
  return c <= 0x10ffff;
}

// The delimiter is tested before printability, since it is printable itself. Only the quote in use
// is escaped, so Quote leaves ' alone and QuoteChar leaves " alone.
void AppendEscaped(std::string& out, char32_t c, char quote) {
  char buffer[16];
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  if (IsPrintable(c)) {
    AppendUtf8(out, c);
    return;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

}  // namespace

// Needs `pos` below text.size(), as the first byte is read unchecked. A correctly encoded U+FFFD
// returns the same value as a failure, so callers must test `valid` and not the result.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& valid) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  // The lead byte's high bits give the length, its low bits start the value, and `min` is the
  // smallest value that needs that length. C3 A9 starts with 3 and becomes (3 << 6) | 0x29, which
  // is 0xe9.
  if ((b0 & 0xe0) == 0xc0) {
    length = 2, c = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    length = 3, c = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  }
  // Length 0 means a stray continuation byte or a lead byte from F8 up. The size test keeps the
  // loop below from reading past the end of a truncated sequence.
  if (length == 0 || pos + length > text.size()) {
    valid = false;
    ++pos;
    return 0xfffd;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xc0) != 0x80) {
      valid = false;
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives one invalid byte and then "A".
      ++pos;
      return 0xfffd;
    }
    c = (c << 6) | (b & 0x3f);
  }
  // Refuses overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0, below
  // its `min` of 0x80.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    valid = false;
    ++pos;
    return 0xfffd;
  }
  pos += length;
  return c;
}

// The reverse of DecodeUtf8 but without its checks: a surrogate or a value past U+10FFFF is
// encoded as it comes. 0xe9 becomes 0xc0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    bool valid = true;
    char32_t c = DecodeUtf8(text, pos, valid);
    if (!valid) {
      char buffer[8];
      // The decoder moved on by one byte, so exactly this one is escaped. The cast keeps a signed
      // char from printing as a negative int with extra f digits.
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[start]));
      out += buffer;
      continue;
    }
    AppendEscaped(out, c, '"');
  }
  out.push_back('"');
  return out;
}

std::string QuoteChar(char32_t c) {
  std::string out = "'";
  AppendEscaped(out, c, '\'');
  out.push_back('\'');
  return out;
}

std::string BackQuote(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    bool valid = true;
    char32_t c = DecodeUtf8(text, pos, valid);
    // Nothing can be escaped between grave accents, so one unfit character sends the whole text to
    // Quote.
    if (!valid || c == '`' || c == 0xfeff || (c < 0x20 && c != '\t') || c == 0x7f) {
      return Quote(text);
    }
  }
  return "`" + std::string(text) + "`";
}

std::string EscapeControls(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  char buffer[16];
  while (pos < text.size()) {
    const size_t start = pos;
    bool valid = true;
    char32_t c = DecodeUtf8(text, pos, valid);
    if (!valid) {
      if (strict) {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[start]));
        out += buffer;
      } else {
        // Kept raw, so the output can be invalid UTF-8 when the input was.
        out += text[start];
      }
      continue;
    }
    switch (c) {
      case '\\':
        // Doubling tells a backslash and "n" in the text, written \\n, from a real line feed,
        // written \n. The `continue` here and below goes on with the while loop, past the code
        // after the switch.
        out += strict ? "\\\\" : "\\";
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
      // Copies the source bytes instead of encoding again, which keeps the text unchanged.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base
