/*
 * Turns requests and results into length-prefixed byte messages and back, for the two ends of a
 * pipe. The two directions are read differently: ReadRequest blocks on a descriptor until it has a
 * whole request, while DecodeResult looks at a buffer the caller keeps filling and may be called
 * again after each read. CheckRequest sits on both sides of a request, before EncodeRequest
 * narrows the sizes to 32 bits and again before ReadRequest takes memory for the lengths a header
 * claims. No state is kept between calls.
 */
#include "js/worker_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/io.h"

namespace js::worker {
namespace {

void AppendU32(std::string& out, uint32_t value) {
  // The cast keeps the low eight bits of each shift, so 0x01020304 goes out as 04 03 02 01
  // whatever the machine's byte order.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// The caller makes sure that four bytes exist from `pos`. Going through unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher ones.
uint32_t U32At(std::string_view bytes, size_t pos) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
  return value;
}

// The tag and four 32-bit numbers, at offsets 1, 5, 9 and 13.
constexpr size_t kHeaderBytes = 17;

// Reads `size` bytes into `out`, which grows with what has come (by doubling,
// from 64 KiB) rather than to `size` at once: a writer that stops short has
// cost no more than it sent. `*got` is the count read.
base::Status ReadGrowing(int fd, size_t size, std::string& out, size_t* got) {
  out.clear();
  *got = 0;
  while (*got < size) {
    // For 200 KiB the steps are 64, 64 and 72 KiB.
    const size_t step = std::min(size - *got, std::max(*got, size_t{64} << 10));
    out.resize(*got + step);
    size_t read = 0;
    base::Status status = base::ReadFull(fd, out.data() + *got, step, &read);
    *got += read;
    // Drops the zero-filled tail of a short read, so `out` holds just the bytes that came.
    out.resize(*got);
    if (!status.ok()) return status;
    // The input ended early. That still returns ok, so callers must compare `*got` with `size`, as
    // ReadPart does.
    if (read < step) break;
  }
  return base::OkStatus();
}

std::string SizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What was read of a request that the input ended inside, or whose read
// failed.
base::Status Cut(const base::Status& read, std::string_view part, size_t got, size_t size) {
  if (!read.ok()) return base::Status::Error("reading a request failed: " + read.message());
  return base::Status::Error("the input ended inside a request's " + std::string(part) + " (" +
                             std::to_string(got) + " of " + std::to_string(size) + " bytes)");
}

base::Status ReadPart(int fd, std::string_view part, size_t size, std::string& out) {
  size_t got = 0;
  base::Status read = ReadGrowing(fd, size, out, &got);
  return read.ok() && got == size ? base::OkStatus() : Cut(read, part, got, size);
}

}  // namespace

base::Status CheckRequest(size_t script_bytes, size_t source_id_bytes, const ConfigLimits& limits) {
  if (script_bytes > kMaxScriptBytes) {
    return base::Status::Error("the configuration script is larger than " +
                               SizeText(kMaxScriptBytes) + " (" + std::to_string(script_bytes) +
                               " bytes)");
  }
  if (source_id_bytes > kMaxSourceIdBytes) {
    return base::Status::Error("the source id is longer than " + SizeText(kMaxSourceIdBytes) +
                               " (" + std::to_string(source_id_bytes) + " bytes)");
  }
  // Compared as the signed count, before any narrowing, so a negative or oversized time can't wrap
  // into a plausible 32-bit one.
  const auto ms = limits.time.count();
  if (ms <= 0 || ms > std::numeric_limits<uint32_t>::max()) {
    return base::Status::Error("the time bound (" + std::to_string(ms) +
                               "ms) is not between 1ms and 4294967295ms");
  }
  if (limits.memory_bytes == 0) return base::Status::Error("the memory bound is 0 bytes");
  return base::OkStatus();
}

std::string EncodeRequest(std::string_view script, std::string_view source_id,
                          const ConfigLimits& limits) {
  std::string out(1, kRequest);
  out.reserve(kHeaderBytes + script.size() + source_id.size());
  AppendU32(out, static_cast<uint32_t>(limits.time.count()));
  AppendU32(out, limits.memory_bytes);
  AppendU32(out, static_cast<uint32_t>(script.size()));
  AppendU32(out, static_cast<uint32_t>(source_id.size()));
  out.append(script);
  out.append(source_id);
  return out;
}

base::Status ReadRequest(int fd, Request* request, bool* ended) {
  *ended = false;
  char head[kHeaderBytes];
  size_t got = 0;
  base::Status read = base::ReadFull(fd, head, kHeaderBytes, &got);
  // Only an end exactly between two requests is a normal end; after even one header byte it is an
  // error.
  if (read.ok() && got == 0) {
    *ended = true;
    return base::OkStatus();
  }
  // The tag first, so that an input of the wrong kind is named as such
  // however little of it came.
  if (got > 0 && head[0] != kRequest) {
    char tag[5];
    std::snprintf(tag, sizeof tag, "0x%02x", static_cast<unsigned char>(head[0]));
    return base::Status::Error("the input is no request: it starts with byte " + std::string(tag) +
                               ", not '" + kRequest + "'");
  }
  if (!read.ok() || got < kHeaderBytes) return Cut(read, "header", got, kHeaderBytes);
  const std::string_view header(head, kHeaderBytes);
  request->limits.time = std::chrono::milliseconds(U32At(header, 1));
  request->limits.memory_bytes = U32At(header, 5);
  const size_t script_bytes = U32At(header, 9);
  const size_t source_id_bytes = U32At(header, 13);
  // Must come before the parts are read, since the lengths are still only the header's claim.
  // After a refusal the body is left unread, so `fd` no longer stands at the start of a request.
  if (base::Status fits = CheckRequest(script_bytes, source_id_bytes, request->limits);
      !fits.ok()) {
    return base::Status::Error("a request header was refused: " + fits.message());
  }
  if (base::Status part = ReadPart(fd, "script", script_bytes, request->script); !part.ok()) {
    return part;
  }
  return ReadPart(fd, "source id", source_id_bytes, request->source_id);
}

std::string EncodeResult(const ConfigResult& result) {
  std::string out(1, kResult);
  // The length counts what follows it: outcome (1), line (4), column (4) and the text. A two-byte
  // text gives 11, and a message of 16 bytes.
  AppendU32(out, static_cast<uint32_t>(9 + result.text.size()));
  out.push_back(static_cast<char>(result.outcome));
  AppendU32(out, result.line);
  AppendU32(out, result.column);
  out.append(result.text);
  return out;
}

std::optional<ConfigResult> DecodeResult(std::string_view bytes, size_t* used, bool* broken) {
  *used = 0;
  *broken = !bytes.empty() && bytes[0] != kResult;
  // Without the four length bytes nothing more can be judged, so the caller reads on.
  if (*broken || bytes.size() < 5) return std::nullopt;
  const uint32_t length = U32At(bytes, 1);
  *broken = length < 9;
  // Subtracting 5, which the check above makes possible, avoids adding to an untested length.
  if (*broken || bytes.size() - 5 < length) return std::nullopt;
  const auto outcome = static_cast<unsigned char>(bytes[5]);
  *broken = outcome > static_cast<unsigned char>(ConfigOutcome::kSerializeFailed);
  if (*broken) return std::nullopt;
  *used = 5 + size_t{length};
  // The text starts at 14, after the tag, length, outcome, line and column; with a length of 11 it
  // is 2 bytes.
  return ConfigResult{static_cast<ConfigOutcome>(outcome),
                      std::string(bytes.substr(14, length - 9)), U32At(bytes, 6), U32At(bytes, 10)};
}

}  // namespace js::worker
