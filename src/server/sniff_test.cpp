/*
 * Compares the content type reported for small hand-made bodies with the full expected string,
 * charset included. One table sets bodies that match a signature beside near misses that fall
 * through to the text-or-binary scan. A second test pins down where reading stops. The MP3 body
 * comes from a helper because its second frame header must sit at a computed offset.
 */
#include "server/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace server {
namespace {

using namespace std::string_literals;

std::string Mp3Frames() {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: frames of 417 bytes.
  std::string frame = "\xff\xfb\x90\x00"s + std::string(413, '\x01');
  // 128000 * 144 / 44100 is 417 in integer division: 4 header bytes plus 413 of filler. Of the
  // second frame only the header is needed, so 421 bytes do. Cut to 417, the body loses that
  // header and its 0x00 byte makes it binary.
  return frame + frame.substr(0, 4);
}

TEST(SniffTest, FollowsTheUnknownTypeRules) {
  struct Case {
    // An s-suffixed literal keeps its NUL bytes here; a plain one would end at the first.
    std::string body;
    const char* type;
  };
  // "<br/>" passes the "<B" and "<BR" patterns, but "r" and "/" stand where the tag must end, so
  // it is plain text. In the MP4 rows, box size 0x14 is 20, so a brand at offset 16 still counts
  // although the first brand is isom. Some literals are split after a hex escape because a
  // following "A" or "f" would be read as part of it.
  const Case cases[] = {
      // Scriptable types: leading whitespace skipped, tag names in any case,
      // a space or ">" must end the tag.
      {"<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {" \t\r\n<HtMl>", "text/html; charset=utf-8"},
      {"<body onload=x>", "text/html; charset=utf-8"},
      {"<p>hi", "text/html; charset=utf-8"},
      {"<!-- x -->", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"<?XML", "text/plain; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},
      {"%!PS-Adobe-3.0\n", "application/postscript"},
      // Byte-order marks; the rows are four bytes long.
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"\xef\xbb\xbf", "text/plain; charset=utf-8"},
      // Images.
      {"\x00\x00\x01\x00rest"s, "image/x-icon"},
      {"\x00\x00\x02\x00rest"s, "image/x-icon"},
      {"BM....", "image/bmp"},
      {"GIF87a...", "image/gif"},
      {"GIF89a...", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xff\xd8\xff\xe0\x00\x10JFIF"s, "image/jpeg"},
      // Audio and video.
      {"FORM\x00\x00\x00\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isommp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00mp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00qt  "s,
       "application/octet-stream"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
      {Mp3Frames(), "audio/mpeg"},
      {Mp3Frames().substr(0, 417), "application/octet-stream"},
      // Fonts.
      {std::string(34, '\x00') + "LP\x01", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0e"s, "font/ttf"},
      {"OTTO\x00\x0e"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      // Archives.
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1a\x07\x00\x01"s, "application/x-rar-compressed"},
      // Text or binary.
      {"hello, world\n", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9 \x1b[0m", "text/plain; charset=utf-8"},  // ESC is no binary byte
      {"text then \x01 byte", "application/octet-stream"},
      {"nul\x00"s, "application/octet-stream"},
      {"\x7f\x45LF\x02\x01\x01"s, "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SniffContentType(c.body), c.type) << testing::PrintToString(c.body);
}

TEST(SniffTest, LooksOnlyAtTheFirst512Bytes) {
  std::string text(kSniffLength, 'a');
  EXPECT_EQ(SniffContentType(text + '\x00'), "text/plain; charset=utf-8");
  // Index 511 is the last byte looked at, so this NUL counts; the appended one sat at index 512.
  text.back() = '\x00';
  EXPECT_EQ(SniffContentType(text), "application/octet-stream");
  // Skipping whitespace stops at the end of the 512-byte slice, which leaves no tag to match, only
  // spaces.
  EXPECT_EQ(SniffContentType(std::string(600, ' ') + "<html>"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace server
