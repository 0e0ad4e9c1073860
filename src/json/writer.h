#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

// The canonical writer: compact output (no whitespace at all), object members
// in ascending order of their keys' bytes, strings and numbers as below. Each
// function appends to `out`. Callers that need record fields in a fixed order
// write the braces, keys and separators themselves with these primitives.

// Writes `value` whole, at any depth of nesting.
void WriteValue(std::string& out, const Value& value);

// A quoted string. Escaped: '"' and '\' with a backslash; \b \t \n \f \r;
// other bytes below 0x20 as \u00xx (lowercase hex); '<' '>' '&' as \u003c
// \u003e \u0026 so the text is safe inside HTML; U+2028 and U+2029 as \u2028
// \u2029. Each byte that is not part of a valid UTF-8 sequence becomes one
// \ufffd: a truncated 3-byte sequence gives two, an encoded surrogate three.
// Everything else, U+007F included, is copied as its own bytes.
void WriteString(std::string& out, std::string_view text);

// The shortest digits that read back to the same double, laid out as
// ECMAScript's Number-to-String does: plain notation for 0 and magnitudes in
// [1e-6, 1e21) (1e20 -> 100000000000000000000, 1e-6 -> 0.000001, 1.0 -> 1),
// exponent notation otherwise (1e+21, 1.5e-7). Negative zero is "-0". NaN and
// the infinities have no JSON form and are written as null; the reader never
// produces them.
void WriteNumber(std::string& out, double number);

// Decimal digits, no sign, no exponent.
void WriteUint(std::string& out, uint64_t number);

// WriteValue into a new string.
std::string Write(const Value& value);

}  // namespace json
