#pragma once

#include <string>
#include <string_view>

namespace base {

// A text in double quotes with backslash escapes; printable characters,
// non-ASCII ones included, stay as they are. Invalid UTF-8 bytes become \xNN.
std::string Quote(std::string_view text);

// One character in single quotes, escaped like Quote does: 'o', '\n'.
std::string QuoteChar(char32_t c);

// A text between grave accents when it holds no grave accent and no control
// character other than tab and is valid UTF-8; otherwise Quote(text).
std::string BackQuote(std::string_view text);

// Decodes one UTF-8 sequence at `pos`. Returns the code point and advances
// `pos`; on an invalid sequence returns U+FFFD and advances by one byte with
// `valid` set to false.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& valid);

void AppendUtf8(std::string& out, char32_t c);

}  // namespace base
