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

// Text made safe for one log line: control characters (line breaks above
// all), U+0080-U+009F, U+2028 and U+2029 become backslash escapes (\n, \t,
// \x01, \u2028), so no text can start a line of its own. Everything else
// stays byte for byte. With `strict`, a backslash also becomes "\\" and a
// byte that is not UTF-8 "\xNN", so that no text can fake an escape either.
std::string EscapeControls(std::string_view text, bool strict = false);

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
int HexDigitValue(char c);

// Decodes one UTF-8 sequence at `pos`. Returns the code point and advances
// `pos`; on an invalid sequence returns U+FFFD and advances by one byte with
// `valid` set to false.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& valid);

void AppendUtf8(std::string& out, char32_t c);

}  // namespace base
