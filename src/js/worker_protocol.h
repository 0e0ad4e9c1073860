#pragma once

// What the program and its configuration worker say to each other over the
// worker's standard input and output. Numbers are 32-bit, little-endian.
//
// Program to worker, one request per evaluation: kRequest (one byte), time
// bound (ms), memory bound (bytes), script length, source id length, then the
// script and the source id.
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

inline constexpr char kRequest = 'Q';
inline constexpr char kReadingResult = 'S';
inline constexpr char kCrashed = 'C';
inline constexpr char kResult = 'R';

// The script is one source's configuration as the bundler made it: its
// qmconfig.ts with everything it imports, kilobytes as a rule, a few
// megabytes for one that pulls in large libraries or data files. 64 MiB is
// far beyond any of those, and still small beside what the worker allows
// itself (the memory bound, 1 GiB, plus its headroom), so that reading a
// request can't be what exhausts it. The source id is the source's folder
// below the output folder: a path, which the system bounds at 4096 bytes.
inline constexpr size_t kMaxScriptBytes = size_t{64} << 20;
inline constexpr size_t kMaxSourceIdBytes = 4096;

// Whether a request with these sizes and limits is one the worker takes:
// within the bounds above, and with both limits above zero (a request of
// zeros is no evaluation but an input that is no request stream). The
// program asks before it sends, the worker when it reads a header; the
// failure says which bound was passed.
base::Status CheckRequest(size_t script_bytes, size_t source_id_bytes, const ConfigLimits& limits);

// A request that passes CheckRequest.
std::string EncodeRequest(std::string_view script, std::string_view source_id,
                          const ConfigLimits& limits);

struct Request {
  std::string script;
  std::string source_id;
  ConfigLimits limits;
};

// Reads one request from `fd`. At the end of the input, before a request
// begins, returns ok with `*ended` set. Anything else that is no request (a
// header of the wrong form or past the bounds, an input that ends inside a
// request, a failed read) fails, saying what was wrong. Memory is taken as
// the bytes come, never on a header's word alone.
base::Status ReadRequest(int fd, Request* request, bool* ended);

std::string EncodeResult(const ConfigResult& result);

// A result message at the start of `bytes` (its kResult tag included): the
// result, and in `*used` how many bytes it took. nullopt while the message
// is incomplete, or (with `*used` 0 and `*broken` set) when it is no result.
std::optional<ConfigResult> DecodeResult(std::string_view bytes, size_t* used, bool* broken);

}  // namespace js::worker
