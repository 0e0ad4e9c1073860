#include "server/sniff.h"

#include <cstdint>
#include <initializer_list>

namespace server {

namespace {

using Bytes = std::string_view;

unsigned char At(Bytes data, size_t i) { return static_cast<unsigned char>(data[i]); }

bool IsWhitespaceByte(unsigned char b) {
  return b == 0x09 || b == 0x0a || b == 0x0c || b == 0x0d || b == 0x20;
}

bool IsTagTerminatingByte(unsigned char b) { return b == 0x20 || b == 0x3e; }

bool IsBinaryDataByte(unsigned char b) {
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// One row of the standard's tables. An empty mask means every byte counts
// exactly; a mask byte of 0xDF makes an ASCII letter match either case.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  bool skip_whitespace = false;
  bool tag_terminated = false;  // the pattern must be followed by " " or ">"
  const char* type;
};

bool Matches(Bytes input, const Signature& sig) {
  size_t s = 0;
  if (sig.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  const size_t needed = sig.pattern.size() + (sig.tag_terminated ? 1 : 0);
  if (input.size() < needed || input.size() - s < needed) return false;
  for (size_t p = 0; p < sig.pattern.size(); ++p, ++s) {
    unsigned char mask = sig.mask.empty() ? 0xff : static_cast<unsigned char>(sig.mask[p]);
    if ((At(input, s) & mask) != static_cast<unsigned char>(sig.pattern[p])) return false;
  }
  return !sig.tag_terminated || IsTagTerminatingByte(At(input, s));
}

using namespace std::string_view_literals;

// HTML, XML and PDF: the rows a browser consults only when it may sniff
// scriptable types. A server labelling its own files consults them too.
const Signature kScriptable[] = {
    {"<!DOCTYPE HTML"sv, "\xff\xff\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xff\xdf\xdf\xdf\xdf"sv, true, true,
     "text/html; charset=utf-8"},
    {"<HTML"sv, "\xff\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<HEAD"sv, "\xff\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<SCRIPT"sv, "\xff\xdf\xdf\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<IFRAME"sv, "\xff\xdf\xdf\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<H1"sv, "\xff\xdf\xff"sv, true, true, "text/html; charset=utf-8"},
    {"<DIV"sv, "\xff\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<FONT"sv, "\xff\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<TABLE"sv, "\xff\xdf\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<A"sv, "\xff\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<STYLE"sv, "\xff\xdf\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<TITLE"sv, "\xff\xdf\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<B"sv, "\xff\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<BODY"sv, "\xff\xdf\xdf\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<BR"sv, "\xff\xdf\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<P"sv, "\xff\xdf"sv, true, true, "text/html; charset=utf-8"},
    {"<!--"sv, ""sv, true, true, "text/html; charset=utf-8"},
    {"<?xml"sv, ""sv, true, false, "text/xml; charset=utf-8"},
    {"%PDF-"sv, ""sv, false, false, "application/pdf"},
};

// The byte-order-mark rows are four bytes long with a don't-care tail, so a
// body shorter than four bytes never matches them.
const Signature kTextAndPostScript[] = {
    {"%!PS-Adobe-"sv, ""sv, false, false, "application/postscript"},
    {"\xfe\xff\x00\x00"sv, "\xff\xff\x00\x00"sv, false, false, "text/plain; charset=utf-16be"},
    {"\xff\xfe\x00\x00"sv, "\xff\xff\x00\x00"sv, false, false, "text/plain; charset=utf-16le"},
    {"\xef\xbb\xbf\x00"sv, "\xff\xff\xff\x00"sv, false, false, "text/plain; charset=utf-8"},
};

const Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, ""sv, false, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, false, false, "image/x-icon"},
    {"BM"sv, ""sv, false, false, "image/bmp"},
    {"GIF87a"sv, ""sv, false, false, "image/gif"},
    {"GIF89a"sv, ""sv, false, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv,
     false, false, "image/webp"},
    {"\x89PNG\x0d\x0a\x1a\x0a"sv, ""sv, false, false, "image/png"},
    {"\xff\xd8\xff"sv, ""sv, false, false, "image/jpeg"},
};

const Signature kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false, false, "audio/aiff"},
    {"ID3"sv, ""sv, false, false, "audio/mpeg"},
    {"OggS\x00"sv, ""sv, false, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, ""sv, false, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, false,
     false, "audio/wave"},
};

const Signature kFonts[] = {
    {std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP",
                      36),
     std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff",
                      36),
     false, false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, ""sv, false, false, "font/ttf"},
    {"OTTO"sv, ""sv, false, false, "font/otf"},
    {"ttcf"sv, ""sv, false, false, "font/collection"},
    {"wOFF"sv, ""sv, false, false, "font/woff"},
    {"wOF2"sv, ""sv, false, false, "font/woff2"},
};

const Signature kArchives[] = {
    {"\x1f\x8b\x08"sv, ""sv, false, false, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, false, false, "application/zip"},
    {"Rar!\x1a\x07\x00"sv, ""sv, false, false, "application/x-rar-compressed"},
};

template <size_t N>
const char* FirstMatch(Bytes input, const Signature (&table)[N]) {
  for (const Signature& sig : table) {
    if (Matches(input, sig)) return sig.type;
  }
  return nullptr;
}

uint32_t BigEndian32(Bytes data, size_t at) {
  return (uint32_t{At(data, at)} << 24) | (uint32_t{At(data, at + 1)} << 16) |
         (uint32_t{At(data, at + 2)} << 8) | uint32_t{At(data, at + 3)};
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool IsMp4(Bytes data) {
  if (data.size() < 12) return false;
  const uint32_t box_size = BigEndian32(data, 0);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (size_t read = 16; read + 3 <= box_size; read += 4) {
    if (data.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// An EBML document whose DocType element (0x42 0x82) says "webm" within the
// first 38 bytes. The element's size is a variable-length integer whose
// length is given by the leading zero bits of its first byte; the value may be
// padded with leading zero bytes.
bool IsWebm(Bytes data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1a\x45\xdf\xa3") return false;
  size_t iter = 4;
  while (iter < data.size() && iter < 38) {
    if (iter + 1 < data.size() && At(data, iter) == 0x42 && At(data, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= data.size()) return false;
      size_t number_size = 1;
      unsigned mask = 0x80;
      while (number_size < 8 && (At(data, iter) & mask) == 0) {
        mask >>= 1;
        ++number_size;
      }
      iter += number_size;
      if (iter + 4 >= data.size()) return false;
      size_t at = iter;
      while (at < data.size() && At(data, at) == 0) ++at;
      if (data.substr(at, 4) == "webm") return true;
    }
    ++iter;
  }
  return false;
}

// MPEG audio without an ID3 tag: two consecutive Layer III frame headers, the
// second where the first frame's computed size says it starts. The published
// steps have evident slips (an "and" for an "or", "s - length" for
// "length - s", MPEG-1 rates swapped with MPEG-2/2.5 ones); this follows the
// frame format they describe.
struct Mp3Frame {
  bool valid = false;
  size_t size = 0;
};

Mp3Frame ParseMp3Header(Bytes data, size_t s) {
  static constexpr uint32_t kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,
                                             64000,  80000,  96000,  112000, 128000,
                                             160000, 192000, 224000, 256000, 320000};
  static constexpr uint32_t kMpeg2Rates[] = {0,     8000,   16000,  24000,  32000,
                                             40000, 48000,  56000,  64000,  80000,
                                             96000, 112000, 128000, 144000, 160000};
  static constexpr uint32_t kSampleRates[] = {44100, 48000, 32000};
  Mp3Frame frame;
  if (s + 4 > data.size()) return frame;
  if (At(data, s) != 0xff || (At(data, s + 1) & 0xe0) != 0xe0) return frame;
  const unsigned version = (At(data, s + 1) & 0x18) >> 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const unsigned layer = (At(data, s + 1) & 0x06) >> 1;    // 1 is Layer III
  const unsigned bitrate_index = (At(data, s + 2) & 0xf0) >> 4;
  const unsigned samplerate_index = (At(data, s + 2) & 0x0c) >> 2;
  const unsigned pad = (At(data, s + 2) & 0x02) >> 1;
  if (version == 1 || layer != 1 || bitrate_index == 15 || samplerate_index == 3) return frame;
  uint32_t bitrate = version == 3 ? kMpeg1Rates[bitrate_index] : kMpeg2Rates[bitrate_index];
  uint32_t samplerate = kSampleRates[samplerate_index];
  if (version == 2) samplerate /= 2;
  if (version == 0) samplerate /= 4;
  const uint32_t scale = version == 3 ? 144 : 72;
  frame.valid = true;
  frame.size = bitrate * scale / samplerate + pad;
  return frame;
}

bool IsMp3WithoutId3(Bytes data) {
  Mp3Frame first = ParseMp3Header(data, 0);
  if (!first.valid || first.size < 4 || first.size > data.size()) return false;
  return ParseMp3Header(data, first.size).valid;
}

const char* AudioOrVideo(Bytes data) {
  if (const char* type = FirstMatch(data, kAudioVideo)) return type;
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  if (IsMp3WithoutId3(data)) return "audio/mpeg";
  return nullptr;
}

}  // namespace

std::string SniffContentType(std::string_view body) {
  Bytes data = body.substr(0, kSniffLength);
  if (const char* type = FirstMatch(data, kScriptable)) return type;
  if (const char* type = FirstMatch(data, kTextAndPostScript)) return type;
  if (const char* type = FirstMatch(data, kImages)) return type;
  if (const char* type = AudioOrVideo(data)) return type;
  if (const char* type = FirstMatch(data, kFonts)) return type;
  if (const char* type = FirstMatch(data, kArchives)) return type;
  for (char c : data) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace server
