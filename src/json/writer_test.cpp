/*
 * Holds the writer to exact output bytes, from single numbers and strings up to whole values.
 * Number and string cases go through small helpers that return what one call wrote, while whole
 * values go through json::Write. The number cases and one metadata text are also parsed with
 * json::Parse, so the output is checked against the reader as well as against fixed text. Because
 * the comparisons are exact, a change in escaping, member order or number layout fails here.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/reader.h"

namespace {

// WriteNumber appends, so starting from an empty string makes the result exactly the text of one
// call.
std::string Number(double d) {
  std::string out;
  json::WriteNumber(out, d);
  return out;
}

std::string String(std::string_view text) {
  std::string out;
  json::WriteString(out, text);
  return out;
}

// Cases sit on both sides of each change of notation: 9.999999999999999e20 is still plain and 1e21
// takes an exponent; 1e-6 is plain and 9.5e-7 is not. 18446744073709551616.0 shows how shortest
// digits fill a plain number: 18446744073709552 already identifies the double, and three zeros pad
// it to its magnitude.
TEST(WriteNumber, MatchesEcmaScriptNumberToString) {
  // Expected texts are String(x) of Node for the same double, except -0.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {1.5, "1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-123.456, "-123.456"},
      {1.0000000000000002, "1.0000000000000002"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {123456789012345680000.0, "123456789012345680000"},
      {18446744073709551616.0, "18446744073709552000"},
      {9007199254740994.0, "9007199254740994"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {12345678901234567890123.0, "1.2345678901234568e+22"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1.000001e-6, "0.000001000001"},
      {9.5e-7, "9.5e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-7, "1.5e-7"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Number(c.value), c.text) << c.text;
    // Shortest digits must still read back to the very same double.
    json::Value back;
    // Must be an ASSERT: after a failed parse the lines below would dereference the result of
    // AsNumber() on a value that holds no number.
    ASSERT_TRUE(json::Parse(Number(c.value), &back).ok()) << c.text;
    // The sign needs its own check because -0.0 == 0.0 is true, so the comparison below would
    // accept a lost minus sign.
    EXPECT_EQ(std::signbit(*back.AsNumber()), std::signbit(c.value)) << c.text;
    EXPECT_EQ(*back.AsNumber(), c.value) << c.text;
  }
}

// Negative infinity gives the same bare null, with no minus sign before it.
TEST(WriteNumber, NonFiniteValuesBecomeNull) {
  EXPECT_EQ(Number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(Number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(Number(-std::numeric_limits<double>::infinity()), "null");
}

TEST(WriteUint, WritesPlainDigits) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {1700000000, "1700000000"}, {UINT64_MAX, "18446744073709551615"}};
  for (const auto& c : cases) {
    // Starting from "x" shows that WriteUint appends and does not overwrite. UINT64_MAX has no
    // exact double, so a detour through WriteNumber would lose its last digits.
    std::string out = "x";
    json::WriteUint(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

TEST(WriteString, EscapesExactlyTheRequiredCharacters) {
  const struct {
    // A std::string and not a char pointer, so that an input can contain a NUL byte; that case
    // passes its length of 3, since a bare literal would end at the first NUL.
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // U+007F and other non-ASCII characters keep their own bytes.
      {"\x7f", "\"\x7f\""},
      {"caf\u00e9 \u20ac \U0001F600 \uFFFD", "\"caf\u00e9 \u20ac \U0001F600 \uFFFD\""},
      {"\u2027\u202a", "\"\u2027\u202a\""},
  };
  // In the raw literals the backslashes are bytes of the expected output. U+2027 and U+202A are
  // the direct neighbours of the escaped U+2028 and U+2029, so they catch a range check that is
  // one too wide.
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.in), c.out) << c.out;
  }
}

// Some literals are split, as in "\xff" "b", because a hex escape swallows each hex digit that
// follows it: "\xffb" would be a single escape. The last case shows that a good sequence does not
// excuse a bad one: e2 82 ac is copied as the euro sign, then the cut-off e2 82 gives two escapes.
TEST(WriteString, EachInvalidUtf8ByteBecomesOneReplacementEscape) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\x80", R"("\ufffd")"},
      {"\xc3", R"("\ufffd")"},            // truncated at the end
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // truncated 3-byte sequence
      {"\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},                                      // interrupted sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                           // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                 // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},       // above U+10FFFF
      {"\xe2\x82\xac\xe2\x82", "\"\xe2\x82\xac\\ufffd\\ufffd\""},  // valid, then cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.in), c.out) << c.out;
  }
}

TEST(WriteValue, SortsMembersByKeyBytes) {
  json::Object object;
  // The keys go in out of order. Bytes decide, not numeric value, so "10" comes before "2"; a
  // prefix comes first, so "a", "a\x01", "ab". The byte 0xc3 must count as unsigned to land after
  // "~" (0x7e); as a signed char it would be negative and sort before the ASCII keys.
  for (const char* key : {"name", "2", "a", "10", "Z", "id", "", "ab", "\xc3\xa9", "~", "a\x01"}) {
    object[key] = 1;
  }
  EXPECT_EQ(json::Write(object),
            "{\"\":1,\"10\":1,\"2\":1,\"Z\":1,\"a\":1,\"a\\u0001\":1,\"ab\":1,\"id\":1,\"name\":1,"
            "\"~\":1,\"\xc3\xa9\":1}");
}

TEST(WriteValue, WritesEveryKindCompactly) {
  // The inner object lists "b" before "a", so sorting has to happen at each depth and not only at
  // the top; array elements keep their order.
  json::Value value = json::Object{
      {"arr", json::Array{1, "x", true, false, nullptr, json::Array{}, json::Object{}}},
      {"<key>", json::Object{{"b", 2.5}, {"a", -0.0}}},
      {"nil", nullptr},
  };
  EXPECT_EQ(
      json::Write(value),
      R"({"\u003ckey\u003e":{"a":-0,"b":2.5},"arr":[1,"x",true,false,null,[],{}],"nil":null})");
  // Empty containers and a bare null are complete texts at the top level too.
  EXPECT_EQ(json::Write(json::Array{}), "[]");
  EXPECT_EQ(json::Write(json::Object{}), "{}");
  EXPECT_EQ(json::Write(nullptr), "null");
}

TEST(WriteValue, RewritesAMetadataTextCanonically) {
  // As a configuration script's JSON.stringify gives it: creation order,
  // characters unescaped.
  const std::string metadata =
      R"({"name":"Alpha <Beta> & Co","version":"1.0.0","icon":"icon.png",)"
      R"("description":"Reads \"quotes\"\nand\u2028more \u00e9 \ud83d\ude00","langs":["en","fr"],)"
      R"("contentRating":0,"score":1.0,"tiny":0.0000001,"big":1e21,"nested":{"z":[],"b":{},"a":null},)"
      R"("10":true,"2":false,"id":"Alpha"})";
  json::Value value;
  ASSERT_TRUE(json::Parse(metadata, &value).ok());
  const std::string canonical =
      R"({"10":true,"2":false,"big":1e+21,"contentRating":0,)"
      R"("description":"Reads \"quotes\"\nand\u2028more )"
      "\xc3\xa9 \xf0\x9f\x98\x80"
      R"(","icon":"icon.png","id":"Alpha","langs":["en","fr"],"name":"Alpha \u003cBeta\u003e \u0026 Co",)"
      R"("nested":{"a":null,"b":{},"z":[]},"score":1,"tiny":1e-7,"version":"1.0.0"})";
  EXPECT_EQ(json::Write(value), canonical);
  // Canonical output reads back to the same value and is a fixed point.
  json::Value again;
  ASSERT_TRUE(json::Parse(canonical, &again).ok());
  EXPECT_EQ(again, value);
  EXPECT_EQ(json::Write(again), canonical);
}

}  // namespace
