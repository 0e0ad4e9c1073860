/*
 * Checks json::Parse against tables of literal texts: accepted texts must equal a Value built in
 * C++, rejected ones must give an exact message and offset. Accepted texts go through MustParse,
 * which reports a failed parse itself, while the rejection test calls Parse directly to inspect
 * the status. The writer serves only to print values when a comparison fails; PrintTo sits in
 * namespace json so that argument-dependent lookup finds it. The last test reads a parsed object
 * through Value's accessors.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "json/writer.h"

namespace json {
// Failures show the value as canonical JSON.
void PrintTo(const Value& value, std::ostream* os) { *os << Write(value); }
}  // namespace json

namespace {

using json::Array;
using json::Object;
using json::Value;

// Uses EXPECT because ASSERT needs a function returning void. After a failed parse the result is
// null, as Parse assigns its output only on success.
Value MustParse(std::string_view text) {
  Value value;
  base::Status parsed = json::Parse(text, &value);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.message();
  return value;
}

// Covers each JSON type, whitespace around tokens and nested or empty containers. Members may be
// listed in any order, since Object sorts them by key.
TEST(Parse, ReadsEveryKindOfValue) {
  const struct {
    std::string text;
    Value value;
  } cases[] = {
      {"null", nullptr},
      {"true", true},
      {" \t\r\nfalse\n ", false},
      {"0", 0},
      {"-0", -0.0},
      {"12.5e-1", 1.25},
      {"1E+2", 100},
      {"-1.5e3", -1500},
      {R"("")", ""},
      {R"("abc")", "abc"},
      {"[]", Array{}},
      {"{}", Object{}},
      {" [ 1 , \"a\" , [ ] , { } , null ] ", Array{1, "a", Array{}, Object{}, nullptr}},
      {R"({"b":{"c":[true]},"a":1})", Object{{"a", 1}, {"b", Object{{"c", Array{true}}}}}},
      // Duplicate keys: the last member wins.
      {R"({"k":1,"k":2})", Object{{"k", 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.text), c.value) << c.text;
  }
  // -0.0 == 0.0 holds, so the table cannot notice a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(*MustParse("-0").AsNumber()));
  EXPECT_TRUE(std::signbit(*MustParse("-0.0e5").AsNumber()));
}

// Covers rounding near the limits of a double, and underflow. For 2e-324 the reader sees a leading
// digit at decimal exponent 0 - 324, below zero, and so returns zero instead of an error. The long
// fraction has no exponent part, so there the position of its first nonzero digit decides. In the
// last row the reader stops accumulating exponent digits once the value reaches a billion, so the
// sum cannot overflow.
TEST(Parse, ReadsNumbersAsCorrectlyRoundedDoubles) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0.1},
      {"0.30000000000000004", 0.1 + 0.2},
      {"5e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},  // still rounds down
      {"123456789012345680000", 123456789012345680000.0},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"0.000001", 1e-6},
      // Too small for a double: rounds to zero, keeping the sign.
      {"1e-400", 0.0},
      {"2e-324", 0.0},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
      {"1e-99999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    // Exact equality is intended: a result one unit off in the last place must fail.
    EXPECT_EQ(*MustParse(c.text).AsNumber(), c.value) << c.text;
  }
  // The underflow path sets the zero itself, so its sign needs a check apart from that of a plain
  // -0.
  EXPECT_TRUE(std::signbit(*MustParse("-1e-400").AsNumber()));
}

TEST(Parse, DecodesStringEscapes) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xc3\xa9\xe2\x82\xac\0", 7)},
      {R"("x\ud83d\ude00y")", "x\xf0\x9f\x98\x80y"},      // pair -> one 4-byte sequence
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},          // highest pair
      {R"("\ud83d")", "\xef\xbf\xbd"},                    // lone high at the end
      {R"("\ud83dx")", "\xef\xbf\xbdx"},                  // high then a plain char
      {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},  // low first, then lone high
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // high then a non-surrogate escape
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // second high pairs
      {R"("\ud83d\n")", "\xef\xbf\xbd\n"},
      // Raw bytes pass through, invalid UTF-8 included.
      {"\"caf\xc3\xa9 \xff\xe2\x82 \x7f\"", "caf\xc3\xa9 \xff\xe2\x82 \x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.text), Value(c.value)) << c.text;
  }
  // Keys are decoded the same way.
  EXPECT_EQ(MustParse(R"({"\u0069d":1})"), Value(Object{{"id", 1}}));
}

TEST(Parse, RejectsInvalidTextWithItsOffset) {
  const struct {
    // Not a const char*, since one row holds a raw NUL, at which the conversion to string_view
    // would cut the text.
    std::string text;
    std::string error;
  } cases[] = {
      {"", "unexpected end of input, expected a value at offset 0"},
      {"   ", "unexpected end of input, expected a value at offset 3"},
      {"[1,2", "unexpected end of input, expected ',' or ']' at offset 4"},
      {R"({"a":1)", "unexpected end of input, expected ',' or '}' at offset 6"},
      {R"({"a")", "unexpected end of input, expected ':' after an object key at offset 4"},
      {R"({"a" 1})", "unexpected '1', expected ':' after an object key at offset 5"},
      {R"("abc)", "unexpected end of input inside a string at offset 4"},
      {"[1,]", "unexpected ']', expected a value at offset 3"},
      {R"({"a":1,})", "unexpected '}', expected a string key at offset 7"},
      {"{a:1}", "unexpected 'a', expected a string key at offset 1"},
      {"[1 2]", "unexpected '2', expected ',' or ']' at offset 3"},
      {"{\"a\":1]", "unexpected ']', expected ',' or '}' at offset 6"},
      {"1 2", "unexpected '2' after the top-level value at offset 2"},
      {"{} x", "unexpected 'x' after the top-level value at offset 3"},
      {"nul", "invalid literal, expected null at offset 0"},
      {"True", "unexpected 'T', expected a value at offset 0"},
      {"'a'", "unexpected '\\'', expected a value at offset 0"},
      {"\xef\xbb\xbf{}", "unexpected byte 0xef, expected a value at offset 0"},
      {"01", "a number must not have leading zeros at offset 0"},
      {"-012", "a number must not have leading zeros at offset 1"},
      {"+1", "unexpected '+', expected a value at offset 0"},
      {"-", "unexpected end of input, expected a digit at offset 1"},
      {"-a", "unexpected 'a', expected a digit at offset 1"},
      {".5", "unexpected '.', expected a value at offset 0"},
      {"1.", "unexpected end of input, expected a digit after '.' at offset 2"},
      {"1.e3", "unexpected 'e', expected a digit after '.' at offset 2"},
      {"1e", "unexpected end of input, expected a digit in the exponent at offset 2"},
      {"1e+", "unexpected end of input, expected a digit in the exponent at offset 3"},
      {"NaN", "unexpected 'N', expected a value at offset 0"},
      {"1e400", "number is too large for a 64-bit float at offset 0"},
      {"[-1.8e308]", "number is too large for a 64-bit float at offset 1"},
      {R"("\x")", "invalid escape \\'x' in a string at offset 1"},
      {R"("\U0041")", "invalid escape \\'U' in a string at offset 1"},
      {R"("\u00g1")",
       "invalid \\u escape: expected four hexadecimal digits, found 'g' at offset 5"},
      {R"("\u12")", "invalid \\u escape: expected four hexadecimal digits, found '\"' at offset 5"},
      {R"("\ud83d\u12")",
       "invalid \\u escape: expected four hexadecimal digits, found '\"' at offset 11"},
      {"\"a\nb\"", "control character U+000A must be escaped in a string at offset 2"},
      {"\"a\tb\"", "control character U+0009 must be escaped in a string at offset 2"},
      {std::string("\"\0\"", 3),
       "control character U+0000 must be escaped in a string at offset 1"},
      {"\"\\", "unexpected end of input inside a string at offset 2"},
  };
  for (const auto& c : cases) {
    Value value;
    base::Status parsed = json::Parse(c.text, &value);
    EXPECT_FALSE(parsed.ok()) << c.text;
    // Compares the whole message, so a change of wording in the reader needs the same change here.
    EXPECT_EQ(parsed.message(), c.error) << c.text;
  }
}

// Each accessor answers nullptr for another type, and Find does so for a missing key.
TEST(Value, AccessorsAnswerByType) {
  Value value = MustParse(R"({"name":"A","n":2,"ok":true,"list":[null]})");
  // An ASSERT, because on a non-object every Find below would return nullptr and the next lines
  // would dereference it.
  ASSERT_NE(value.AsObject(), nullptr);
  EXPECT_EQ(*value.Find("name")->AsString(), "A");
  EXPECT_EQ(*value.Find("n")->AsNumber(), 2);
  EXPECT_EQ(*value.Find("ok")->AsBool(), true);
  EXPECT_EQ(value.Find("list")->AsArray()->at(0), Value(nullptr));
  EXPECT_EQ(value.Find("missing"), nullptr);
  EXPECT_EQ(value.Find("name")->AsNumber(), nullptr);
  // Find on a string is a plain miss, not an error.
  EXPECT_EQ(value.Find("name")->Find("x"), nullptr);
  // A pointer converts to bool more readily than to std::string, so without the const char*
  // constructor this would hold true.
  EXPECT_NE(Value("text").AsString(), nullptr);  // not a bool
}

}  // namespace
