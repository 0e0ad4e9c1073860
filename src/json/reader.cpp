#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace json {
namespace {

// One open array or object. The reader keeps its own stack of these instead
// of recursing, so input depth never touches the machine stack.
struct Frame {
  explicit Frame(bool object) : is_object(object) {}
  bool is_object;
  Array array;
  Object object;
  std::string key;  // the key of the member whose value is being read
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  base::Status Run(Value* out);

 private:
  // A value that is no array or object, at p_.
  bool ReadScalar(Value& value);
  // A complete value into the container it belongs to, then the separators
  // and closing brackets after it, until another value is due, or (with
  // `*done`, the whole value in `*out`) the text ends.
  bool Store(std::vector<Frame>& stack, Value value, Value* out, bool* done);

  // Records the first failure; returns false so callers can `return Fail(...)`.
  bool Fail(const char* at, std::string message) {
    message += " at offset ";
    message += std::to_string(at - begin_);
    error_ = std::move(message);
    return false;
  }

  // What stands at `at`, for messages: 'x', '\n', byte 0xc3 or end of input.
  std::string Describe(const char* at) const {
    if (at >= end_) return "end of input";
    unsigned char c = static_cast<unsigned char>(*at);
    if (c < 0x80) return base::QuoteChar(c);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02x", c);
    return buffer;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Expects a member key and its colon, leaving the key in `key`.
  bool ReadKey(std::string& key) {
    SkipSpace();
    if (p_ >= end_ || *p_ != '"') {
      return Fail(p_, "unexpected " + Describe(p_) + ", expected a string key");
    }
    if (!ReadString(key)) return false;
    SkipSpace();
    if (p_ >= end_ || *p_ != ':') {
      return Fail(p_, "unexpected " + Describe(p_) + ", expected ':' after an object key");
    }
    ++p_;
    return true;
  }

  bool ReadString(std::string& out);
  bool ReadEscape(std::string& out);
  bool ReadHex4(const char* at, unsigned& code);
  bool ReadNumber(double& out);
  bool ReadLiteral(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return Fail(p_, "invalid literal, expected " + std::string(word));
    }
    p_ += word.size();
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
};

base::Status Reader::Run(Value* out) {
  std::vector<Frame> stack;
  for (;;) {
    // Read one value, or open a container and go on to its first element.
    SkipSpace();
    if (p_ >= end_) {
      Fail(p_, "unexpected end of input, expected a value");
      break;
    }
    Value value;
    if (*p_ == '{' || *p_ == '[') {
      if (stack.size() >= kMaxDepth) {
        Fail(p_, "arrays and objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
        break;
      }
      const bool is_object = *p_ == '{';
      ++p_;
      SkipSpace();
      if (p_ >= end_ || *p_ != (is_object ? '}' : ']')) {
        stack.emplace_back(is_object);
        if (is_object && !ReadKey(stack.back().key)) break;
        continue;
      }
      ++p_;
      if (is_object) {
        value = Object();
      } else {
        value = Array();
      }
    } else if (!ReadScalar(value)) {
      break;
    }
    bool done = false;
    if (!Store(stack, std::move(value), out, &done)) break;
    if (done) return base::OkStatus();
  }
  return base::Status::Error(std::move(error_));
}

bool Reader::ReadScalar(Value& value) {
  switch (*p_) {
    case '"': {
      std::string text;
      if (!ReadString(text)) return false;
      value = std::move(text);
      return true;
    }
    case 't':
      value = true;
      return ReadLiteral("true");
    case 'f':
      value = false;
      return ReadLiteral("false");
    case 'n':
      return ReadLiteral("null");
    default: {
      if (*p_ != '-' && !IsDigit(*p_)) {
        return Fail(p_, "unexpected " + Describe(p_) + ", expected a value");
      }
      double number = 0;
      if (!ReadNumber(number)) return false;
      value = number;
      return true;
    }
  }
}

bool Reader::Store(std::vector<Frame>& stack, Value value, Value* out, bool* done) {
  for (;;) {
    if (stack.empty()) {
      SkipSpace();
      if (p_ < end_) return Fail(p_, "unexpected " + Describe(p_) + " after the top-level value");
      *out = std::move(value);
      *done = true;
      return true;
    }
    Frame& top = stack.back();
    if (top.is_object) {
      // Duplicate keys: the last member wins.
      top.object.insert_or_assign(std::move(top.key), std::move(value));
    } else {
      top.array.push_back(std::move(value));
    }
    SkipSpace();
    const char close = top.is_object ? '}' : ']';
    if (p_ < end_ && *p_ == ',') {
      ++p_;
      return !top.is_object || ReadKey(top.key);
    }
    if (p_ >= end_ || *p_ != close) {
      return Fail(p_, "unexpected " + Describe(p_) + ", expected ',' or " + base::QuoteChar(close));
    }
    ++p_;
    if (top.is_object) {
      value = std::move(top.object);
    } else {
      value = std::move(top.array);
    }
    stack.pop_back();
  }
}

bool Reader::ReadString(std::string& out) {
  ++p_;  // the opening quote
  const char* run = p_;
  // Most strings hold no escape: find the end and copy once.
  while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
  out.assign(run, p_);
  run = p_;
  while (true) {
    if (p_ >= end_) return Fail(p_, "unexpected end of input inside a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      return true;
    }
    if (c < 0x20) {
      char name[8];
      std::snprintf(name, sizeof name, "U+%04X", c);
      return Fail(p_, std::string("control character ") + name + " must be escaped in a string");
    }
    if (c == '\\') {
      out.append(run, p_);
      if (!ReadEscape(out)) return false;
      run = p_;
      continue;
    }
    ++p_;
  }
}

bool Reader::ReadHex4(const char* at, unsigned& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = at + i < end_ ? base::HexDigitValue(at[i]) : -1;
    if (digit < 0) {
      return Fail(at + i, "invalid \\u escape: expected four hexadecimal digits, found " +
                              Describe(at + i));
    }
    code = code * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool Reader::ReadEscape(std::string& out) {
  const char* at = p_;  // the backslash
  ++p_;
  if (p_ >= end_) return Fail(p_, "unexpected end of input inside a string");
  char c = *p_++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return Fail(at, "invalid escape \\" + Describe(p_ - 1) + " in a string");
  }
  unsigned code = 0;
  if (!ReadHex4(p_, code)) return false;
  p_ += 4;
  if (code >= 0xd800 && code <= 0xdbff) {
    // A high surrogate pairs only with a low one escaped right after it;
    // otherwise it stands alone and the next escape is read on its own.
    unsigned low = 0;
    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      if (!ReadHex4(p_ + 2, low)) return false;
      if (low >= 0xdc00 && low <= 0xdfff) {
        p_ += 6;
        base::AppendUtf8(out, 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00));
        return true;
      }
    }
    base::AppendUtf8(out, 0xfffd);
    return true;
  }
  if (code >= 0xdc00 && code <= 0xdfff) code = 0xfffd;
  base::AppendUtf8(out, code);
  return true;
}

bool Reader::ReadNumber(double& out) {
  const char* start = p_;
  bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ >= end_ || !IsDigit(*p_)) {
    return Fail(p_, "unexpected " + Describe(p_) + ", expected a digit");
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && IsDigit(*p_)) return Fail(p_ - 1, "a number must not have leading zeros");
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  const char* int_end = p_;
  const char* frac_begin = p_;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    frac_begin = p_;
    if (p_ >= end_ || !IsDigit(*p_)) {
      return Fail(p_, "unexpected " + Describe(p_) + ", expected a digit after '.'");
    }
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  const char* frac_end = p_;
  const char* exp_begin = p_;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    exp_begin = p_;
    if (p_ >= end_ || !IsDigit(*p_)) {
      return Fail(p_, "unexpected " + Describe(p_) + ", expected a digit in the exponent");
    }
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }

  auto [ptr, ec] = std::from_chars(start, p_, out);
  if (ec == std::errc() && ptr == p_) return true;
  if (ec != std::errc::result_out_of_range) return Fail(start, "invalid number");

  // Out of range either way: a nonzero value below the smallest subnormal
  // rounds to zero, which is what the number means; one beyond the largest
  // double has no finite value and is refused.
  const char* int_begin = start + (negative ? 1 : 0);
  int64_t magnitude = 0;  // decimal exponent of the leading nonzero digit, before scaling
  bool found = false;
  for (const char* q = int_begin; q < int_end && !found; ++q) {
    if (*q != '0') found = true, magnitude = int_end - q - 1;
  }
  for (const char* q = frac_begin; q < frac_end && !found; ++q) {
    if (*q != '0') found = true, magnitude = -(q - frac_begin) - 1;
  }
  int64_t exponent = 0;
  if (exp_begin < p_) {
    for (const char* q = exp_begin; q < p_; ++q) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
    }
    if (exp_begin[-1] == '-') exponent = -exponent;
  }
  if (!found || magnitude + exponent < 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  return Fail(start, "number is too large for a 64-bit float");
}

}  // namespace

base::Status Parse(std::string_view text, Value* value) { return Reader(text).Run(value); }

}  // namespace json
