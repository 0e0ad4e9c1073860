#pragma once

// What the program and its configuration worker say to each other over the
// worker's standard input and output. Numbers are 32-bit, little-endian.
//
// Program to worker, one request per evaluation: time bound (ms), memory
// bound (bytes), script length, source id length, then the script and the
// source id.
// Worker to program: kReadingResult (one byte) when the pass begins reading
// the result; kCrashed (one byte) when the worker faults or aborts, just
// before it ends; else kResult, the length of the rest, the outcome (one byte),
// line, column and the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "js/config.h"

namespace js::worker {

// Built with AddressSanitizer, whose allocator keeps a reserve of its own: the
// worker's data and resident sizes are no measure of a script's memory then,
// and only the engine's own bounds apply.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr char kReadingResult = 'S';
inline constexpr char kCrashed = 'C';
inline constexpr char kResult = 'R';

std::string EncodeRequest(std::string_view script, std::string_view source_id,
                          const ConfigLimits& limits);

struct Request {
  std::string script;
  std::string source_id;
  ConfigLimits limits;
};

// Reads one request from `fd`; false at the end of the input, or when it
// ends inside a request.
bool ReadRequest(int fd, Request* request);

std::string EncodeResult(const ConfigResult& result);

// A result message at the start of `bytes` (its kResult tag included): the
// result, and in `*used` how many bytes it took. nullopt while the message
// is incomplete, or (with `*used` 0 and `*broken` set) when it is no result.
std::optional<ConfigResult> DecodeResult(std::string_view bytes, size_t* used, bool* broken);

}  // namespace js::worker
