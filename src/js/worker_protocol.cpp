/*
 * Turns requests and results into flat byte strings and back. A request is read from a descriptor
 * in exact pieces, its 16-byte head giving the two lengths that follow. A result is decoded from
 * the bytes gathered so far, so a caller can append more and try again.
 */
#include "js/worker_protocol.h"

#include <cstdint>

#include "base/io.h"

namespace js::worker {
namespace {

void AppendU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t U32At(std::string_view bytes, size_t pos) {
  uint32_t value = 0;
  // Goes from the highest byte down; the unsigned cast keeps bytes from 0x80 up from being
  // sign-extended over the others.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
  return value;
}

bool ReadExactly(int fd, std::string& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  // An input that ends early fails on the count.
  return base::ReadFull(fd, out.data(), size, &got).ok() && got == size;
}

}  // namespace

std::string EncodeRequest(std::string_view script, std::string_view source_id,
                          const ConfigLimits& limits) {
  std::string out;
  out.reserve(16 + script.size() + source_id.size());
  AppendU32(out, static_cast<uint32_t>(limits.time.count()));
  AppendU32(out, limits.memory_bytes);
  AppendU32(out, static_cast<uint32_t>(script.size()));
  AppendU32(out, static_cast<uint32_t>(source_id.size()));
  out.append(script);
  out.append(source_id);
  return out;
}

bool ReadRequest(int fd, Request* request) {
  std::string head;
  if (!ReadExactly(fd, head, 16)) return false;
  request->limits.time = std::chrono::milliseconds(U32At(head, 0));
  request->limits.memory_bytes = U32At(head, 4);
  return ReadExactly(fd, request->script, U32At(head, 8)) &&
         ReadExactly(fd, request->source_id, U32At(head, 12));
}

std::string EncodeResult(const ConfigResult& result) {
  std::string out(1, kResult);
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
  if (*broken || bytes.size() < 5) return std::nullopt;
  const uint32_t length = U32At(bytes, 1);
  *broken = length < 9;
  // The size is at least 5 here, so the subtraction can't wrap.
  if (*broken || bytes.size() - 5 < length) return std::nullopt;
  const auto outcome = static_cast<unsigned char>(bytes[5]);
  *broken = outcome > static_cast<unsigned char>(ConfigOutcome::kSerializeFailed);
  if (*broken) return std::nullopt;
  *used = 5 + size_t{length};
  // The text starts at 14, after the tag, the length and the 9 fixed bytes.
  return ConfigResult{static_cast<ConfigOutcome>(outcome),
                      std::string(bytes.substr(14, length - 9)), U32At(bytes, 6), U32At(bytes, 10)};
}

}  // namespace js::worker
