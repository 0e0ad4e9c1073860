/*
 * Turns a Value into compact JSON text with one fixed form: members in byte order of their keys,
 * no whitespace, numbers laid out by ECMAScript's rules and a fixed set of escapes. Write starts
 * with an empty string and hands it to WriteValue, which walks the tree and passes strings and
 * keys to WriteString and numbers to WriteNumber. All of them append to the caller's string and
 * leave its earlier contents alone.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/quote.h"

namespace json {
namespace {

// How WriteString treats a byte: copy it as it is, escape it alone, or decode the UTF-8 sequence
// it starts.
enum ByteClass : unsigned char { kPlain, kEscape, kNonAscii };

// Builds the lookup table at compile time. JSON allows raw < > and &, but they are classed for
// escaping, so none appears in the output. 0x7f counts as plain.
constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      classes[b] = kEscape;
    } else if (b >= 0x80) {
      classes[b] = kNonAscii;
    } else {
      classes[b] = kPlain;
    }
  }
  return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  char escape[6] = {'\\',
                    'u',
                    kHexDigits[(code >> 12) & 0xf],
                    kHexDigits[(code >> 8) & 0xf],
                    kHexDigits[(code >> 4) & 0xf],
                    kHexDigits[code & 0xf]};
  out.append(escape, sizeof escape);
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:  // other control characters and < > &
      AppendUnicodeEscape(out, c);
      break;
  }
}

}  // namespace

// Copies unchanged bytes in runs. For a<b, the '<' flushes "a", its escape is appended and `run`
// moves to 2; the final append adds "b".
void WriteString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    ByteClass kind = kByteClasses[c];
    if (kind == kPlain) {
      ++i;
      continue;
    }
    if (kind == kEscape) {
      out.append(text.data() + run, i - run);
      AppendEscapedAscii(out, c);
      run = ++i;
      continue;
    }
    // DecodeUtf8 moves `i`, so the start is kept to flush only the bytes before this sequence.
    size_t start = i;
    bool valid = true;
    char32_t code = base::DecodeUtf8(text, i, valid);
    // Valid sequences stay in the run and are copied raw later. U+2028 and U+2029 are escaped
    // because JavaScript treats them as line terminators.
    if (valid && code != 0x2028 && code != 0x2029) continue;
    out.append(text.data() + run, start - run);
    // An invalid byte advanced `i` by one: one \ufffd per invalid byte.
    AppendUnicodeEscape(out, valid ? static_cast<unsigned>(code) : 0xfffd);
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// JSON has no NaN or infinity, so both become null and do not read back as numbers. Other values
// take their digits from to_chars and get the decimal point placed here.
void WriteNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {
    // The sign of zero is kept, where ECMAScript's own conversion would print 0.
    out += std::signbit(number) ? "-0" : "0";
    return;
  }
  // Scientific form of the shortest round-trip digits: [-]d[.ddd]e(+|-)xx.
  char buffer[40];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const char* p = buffer;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Shortest round-trip form needs at most 17 digits for a double.
  char digits[24];
  int k = 0;  // number of significant digits
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p == '-';
  // Skips the sign by hand because from_chars rejects a leading '+'.
  ++p;
  int exponent = 0;
  std::from_chars(p, result.ptr, exponent);
  if (negative_exponent) exponent = -exponent;

  // In ECMAScript's terms the value is 0.digits * 10^n.
  int n = exponent + 1;
  if (k <= n && n <= 21) {
    // Whole numbers below 1e21: 1e20 has k = 1 and n = 21, giving "1" and 20 zeros.
    out.append(digits, k);
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has digits 125 and n = 2.
    out.append(digits, n);
    out.push_back('.');
    out.append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    // Small fractions down to 1e-6, where n = -5 puts five zeros before the 1.
    out += "0.";
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    // Everything else: 1.5e-7 has n = -6 and prints as 1.5e-7, without to_chars' two-digit
    // exponent padding.
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, k - 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    WriteUint(out, static_cast<uint64_t>(n - 1 < 0 ? 1 - n : n - 1));
  }
}

void WriteUint(std::string& out, uint64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// Keeps pointers and iterators into `value`, which must not change during the call.
void WriteValue(std::string& out, const Value& value) {
  // An explicit stack of the open containers instead of recursion, so the
  // nesting depth of a value never matters to the machine stack.
  struct Open {
    const Array* array;  // nullptr for an object
    // The element being written now; it is advanced only once that element is complete.
    Array::const_iterator element;
    Object::const_iterator member;
    Object::const_iterator member_end;
  };
  std::vector<Open> open;
  const Value* next = &value;
  while (true) {
    // Write `next`, or open it and make its first element `next`.
    if (const Array* array = next->AsArray()) {
      if (!array->empty()) {
        out.push_back('[');
        open.push_back({array, array->begin(), {}, {}});
        next = &*array->begin();
        continue;
      }
      // Empty containers are never pushed, so each open entry has a current element and can be
      // advanced.
      out += "[]";
    } else if (const Object* object = next->AsObject()) {
      if (!object->empty()) {
        // std::map iterates in byte order of the keys: the order required here.
        out.push_back('{');
        open.push_back({nullptr, {}, object->begin(), object->end()});
        WriteString(out, object->begin()->first);
        out.push_back(':');
        next = &object->begin()->second;
        continue;
      }
      out += "{}";
    } else if (const std::string* text = next->AsString()) {
      WriteString(out, *text);
    } else if (const double* number = next->AsNumber()) {
      WriteNumber(out, *number);
    } else if (const bool* boolean = next->AsBool()) {
      out += *boolean ? "true" : "false";
    } else {
      out += "null";
    }

    // Move on to the next element, closing every container that has ended.
    next = nullptr;
    // For [[1]], after the 1 the inner array ends and is popped, `next` stays null, and the loop
    // goes on to close the outer one.
    while (next == nullptr && !open.empty()) {
      Open& top = open.back();
      if (top.array != nullptr) {
        if (++top.element != top.array->end()) {
          out.push_back(',');
          next = &*top.element;
        } else {
          out.push_back(']');
          open.pop_back();
        }
      } else {
        if (++top.member != top.member_end) {
          out.push_back(',');
          WriteString(out, top.member->first);
          out.push_back(':');
          next = &top.member->second;
        } else {
          out.push_back('}');
          open.pop_back();
        }
      }
    }
    // Nothing is left open, so the top-level value is complete.
    if (next == nullptr) return;
  }
}

std::string Write(const Value& value) {
  std::string out;
  WriteValue(out, value);
  return out;
}

}  // namespace json
