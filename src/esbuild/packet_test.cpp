/*
 * Pins the packet encoding and the stream framing to exact bytes written as hex. One table of
 * packets with their recorded frames drives two tests: encoding and decoding must agree with it in
 * both directions, and its frames joined into one stream must come apart again whatever the chunk
 * size. Payloads recorded from the binary, malformed payloads and frame size limits are covered
 * separately. DecodePacket takes a payload without its length prefix, so a whole frame loses its
 * first four bytes before it is decoded or compared.
 */
#include "esbuild/packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_matchers.h"

namespace esbuild {
namespace {

// Reads two digits per byte, so "ff0a" gives two bytes; an odd digit at the end is ignored.
// std::stoi throws when a pair doesn't start with a number.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

using testsupport::FailsWith;
using testsupport::IsOk;
using V = Value;

// One packet and its exact frame, used for encoding, decoding and splitting alike, so a new case
// is covered by all three.
struct WireCase {
  const char* name;
  Packet packet;
  const char* hex;  // the whole frame, as the bundler's own JavaScript encoder writes it
};

// Frames taken once from the encoder in node_modules/esbuild/lib/main.js.
std::vector<WireCase> JsEncoderCases() {
  // The id and the direction share the first u32 after the length: the id doubled, plus one for a
  // response. In "null request", 05000000 is the length, 02000000 is request 1 and 00 is the null
  // tag; "u32" starts with 07000000, response 3. The nested case uses 0x7fffffff, the largest id
  // that still fits when doubled. The bytes case gives its length, 3, because its contents start
  // with a NUL, which would end a plain C string.
  return {
      {"ping response", {0, false, V::Map({})}, "09000000010000000600000000"},
      {"null request", {1, true, V::Null()}, "050000000200000000"},
      {"bools",
       {2, true, V::Array({V::Bool(true), V::Bool(false)})},
       "0d00000004000000050200000001010100"},
      {"u32",
       {3, false,
        V::Array({V::Uint32(0), V::Uint32(1), V::Uint32(0x12345678), V::Uint32(0xffffffff)})},
       "1d00000007000000050400000002000000000201000000027856341202ffffffff"},
      {"utf8 string",
       {4, true, V::String("a%b \xc3\xa9 \xf0\x9f\x98\x80")},
       "1400000008000000030b00000061256220c3a920f09f9880"},
      {"bytes",
       {5, true, V::Bytes(std::string("\x00\xff\n", 3))},
       "0c0000000a000000040300000000ff0a"},
      {"nested",
       {0x7fffffff, true,
        V::Map({{"command", V::String("ping")},
                {"list", V::Array({V::Array({}), V::Map({}), V::String("x")})}})},
       "3a000000feffffff060200000007000000636f6d6d616e64030400000070696e67040000006c697374050300"
       "000005000000000600000000030100000078"},
      {"build request",
       {6, true,
        V::Map({{"command", V::String("build")},
                {"key", V::Uint32(3)},
                {"entries",
                 V::Array({V::Array({V::String("A/index"), V::String("/p/src/A/main.ts")})})},
                {"flags", V::Array({V::String("--bundle"), V::String("--format=iife"),
                                    V::String("--metafile")})},
                {"write", V::Bool(false)},
                {"stdinContents", V::Null()},
                {"stdinResolveDir", V::Null()},
                {"absWorkingDir", V::String("/p")},
                {"nodePaths", V::Array({})},
                {"context", V::Bool(false)}})},
       "040100000c000000060a00000007000000636f6d6d616e6403050000006275696c64030000006b65790203"
       "00000007000000656e7472696573050100000005020000000307000000412f696e64657803100000002f70"
       "2f7372632f412f6d61696e2e747305000000666c616773050300000003080000002d2d62756e646c65030d"
       "0000002d2d666f726d61743d69696665030a0000002d2d6d65746166696c6505000000777269746501000d"
       "000000737464696e436f6e74656e7473000f000000737464696e5265736f6c7665446972000d0000006162"
       "73576f726b696e6744697203020000002f70090000006e6f64655061746873050000000007000000636f6e"
       "746578740100"},
  };
}

TEST(PacketTest, EncodesAndDecodesLikeTheBundlersOwnEncoder) {
  for (const WireCase& c : JsEncoderCases()) {
    SCOPED_TRACE(c.name);
    const std::string frame = FromHex(c.hex);
    EXPECT_EQ(EncodePacket(c.packet), frame);

    Packet decoded;
    // Stops the test on failure, since the comparisons below need a decoded packet.
    ASSERT_THAT(DecodePacket(std::string_view(frame).substr(4), &decoded), IsOk());
    EXPECT_EQ(decoded.id, c.packet.id);
    EXPECT_EQ(decoded.is_request, c.packet.is_request);
    EXPECT_EQ(decoded.value, c.packet.value);
  }
}

// Payloads the binary itself sent: its ping request, and the response to a
// build whose entry could not be resolved.
TEST(PacketTest, DecodesWhatTheBinarySends) {
  // These payloads are written without a length prefix, so they go to the decoder as they are.
  Packet ping;
  ASSERT_THAT(
      DecodePacket(FromHex("00000000060100000007000000636f6d6d616e64030400000070696e67"), &ping),
      IsOk());
  EXPECT_TRUE(ping.is_request);
  EXPECT_EQ(ping.id, 0u);
  EXPECT_EQ(ping.value, V::Map({{"command", V::String("ping")}}));

  Packet response;
  ASSERT_THAT(
      DecodePacket(
          FromHex(
              "030000000604000000060000006572726f7273050100000006060000000600000064657461696c02"
              "ffffffff0200000069640300000000080000006c6f636174696f6e00050000006e6f74657305000000"
              "000a000000706c7567696e4e616d6503000000000400000074657874032c000000436f756c64206e"
              "6f74207265736f6c766520222f746d702f6573622f70726f6a2f6d697373696e672e747322080000"
              "006d65746166696c6504000000000b0000006f757470757446696c6573050000000008000000776172"
              "6e696e67730500000000"),
          &response),
      IsOk());
  EXPECT_FALSE(response.is_request);
  // The payload starts with 03000000: 3 is 1 doubled plus one, thus the response to request 1.
  EXPECT_EQ(response.id, 1u);
  const Value* errors = response.value.Find("errors");
  // The order matters: Find may return nullptr, and items[0] below needs an element to exist.
  ASSERT_TRUE(errors && errors->kind == Value::Kind::kArray && errors->items.size() == 1);
  const Value* text = errors->items[0].Find("text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Could not resolve \"/tmp/esb/proj/missing.ts\"");
  const Value* metafile = response.value.Find("metafile");
  ASSERT_TRUE(metafile);
  // The metafile is empty here, but its tag 04 still makes it bytes rather than a string.
  EXPECT_EQ(metafile->kind, Value::Kind::kBytes);
}

TEST(PacketTest, RefusesMalformedPayloads) {
  // Lengths and counts inside a payload are claims that must be checked against what is left. The
  // huge array announces 4294967295 elements and brings a single null; the truncated key announces
  // five bytes and brings one. In the last case a null value is complete after five bytes, so the
  // sixth is extra.
  const struct {
    const char* name;
    std::string payload;
    const char* why;
  } cases[] = {
      {"empty", "", "ends early"},
      {"id only", FromHex("00000000"), "ends early"},
      {"unknown tag", FromHex("0000000007"), "unknown value tag 7"},
      {"string longer than the packet", FromHex("0000000003ff000000abc"), "ends early"},
      {"huge array count", FromHex("0000000005ffffffff00"), "ends early"},
      {"truncated map key", FromHex("00000000060100000005000000ab"), "ends early"},
      {"bytes after the value", FromHex("000000000000"), "extra bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet packet;
    EXPECT_THAT(DecodePacket(c.payload, &packet), FailsWith(c.why));
  }

  // Arrays of one element nested far deeper than any real message.
  std::string deep = FromHex("00000000");
  // Each round adds an array tag and a count of 1, five bytes, so 100000 levels take only 500000
  // bytes.
  for (int i = 0; i < 100000; ++i) deep += FromHex("0501000000");
  // The innermost null completes the payload, so depth is the one thing left to refuse.
  deep += FromHex("00");
  Packet packet;
  EXPECT_THAT(DecodePacket(deep, &packet), FailsWith("nested too deeply"));
}

TEST(PacketTest, SplitsFramesAcrossArbitraryChunks) {
  std::string stream;
  for (const WireCase& c : JsEncoderCases()) stream += FromHex(c.hex);
  // Chunks of 1 and 3 bytes cut through the four-byte length prefixes; the last size delivers all
  // frames in one Append, so Next has to be called until it gives no more.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    // Above the longest payload in the table, the build request's 260 bytes, so no frame is
    // refused here.
    FrameSplitter frames(1024);
    std::vector<std::string> payloads;
    std::string payload;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      frames.Append(std::string_view(stream).substr(at, chunk));
      while (frames.Next(payload) == FrameSplitter::Split::kFrame) payloads.push_back(payload);
    }
    const auto cases = JsEncoderCases();
    // Checked first because the loop below indexes payloads by case.
    ASSERT_EQ(payloads.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(payloads[i], FromHex(cases[i].hex).substr(4));
    }
  }
}

// The length alone decides: a frame over the limit is refused once its four
// length bytes are in, with nothing of what it claims sent, and stays refused.
TEST(PacketTest, RefusesAFrameOverTheLimitAsSoonAsItsLengthIsIn) {
  const std::string at_limit = FromHex("08000000") + "12345678";
  // The frame at the limit is 4 + 8 bytes, so eleven calls give '.' and the twelfth 'F'. In the
  // last case the next four bytes are a length of 0xffffffff: three more '.' and then 'X'.
  const struct {
    const char* name;
    std::string stream;
    // Fed byte by byte, then two more at once: after each, what Next gave.
    // '.' no frame yet, 'F' a frame, 'X' refused.
    const char* trace;
    uint32_t refused_size;
  } cases[] = {
      {"at the limit", at_limit, "...........F.", 0},
      {"one over", FromHex("09000000"), "...XX", 9},
      {"4 GiB after a good frame", at_limit + FromHex("ffffffff"), "...........F...XX", 0xffffffff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSplitter frames(8);
    std::string trace;
    std::string payload;
    auto next = [&] {
      switch (frames.Next(payload)) {
        case FrameSplitter::Split::kIncomplete:
          return '.';
        case FrameSplitter::Split::kFrame:
          EXPECT_EQ(payload, "12345678");
          return 'F';
        case FrameSplitter::Split::kTooLarge:
          return 'X';
      }
      // Reached only for a value outside the enum; the '?' would then make the trace differ.
      return '?';
    };
    for (char byte : c.stream) {
      frames.Append(std::string_view(&byte, 1));
      trace += next();
    }
    // After a complete frame these two bytes are half a length prefix, hence '.'; after a refusal
    // the answer remains 'X'.
    frames.Append("mo");
    trace += next();
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(frames.refused_size(), c.refused_size);
  }
}

TEST(PacketTest, TakesEachFrameUnderTheLimitSetBeforeIt) {
  const std::string small = FromHex("03000000") + "abc";
  const std::string large = FromHex("08000000") + "12345678";
  std::string payload;

  FrameSplitter frames(4);
  // Both frames are buffered while the limit is 4. The second is accepted after the limit rises to
  // 8, which shows that the limit is applied when Next reaches a frame, not when its bytes arrive.
  // Service depends on this: it raises the limit after the version frame, when later frames may
  // already be buffered.
  frames.Append(small + large);
  ASSERT_EQ(frames.Next(payload), FrameSplitter::Split::kFrame);
  EXPECT_EQ(payload, "abc");
  frames.set_max_payload(8);
  ASSERT_EQ(frames.Next(payload), FrameSplitter::Split::kFrame);
  EXPECT_EQ(payload, "12345678");

  // The counterpart: without the raise, the same eight-byte frame is refused.
  FrameSplitter held(4);
  held.Append(large);
  EXPECT_EQ(held.Next(payload), FrameSplitter::Split::kTooLarge);
  EXPECT_EQ(held.refused_size(), 8u);
}

}  // namespace
}  // namespace esbuild
