#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace server {

// An answer as the router or the request handler makes it; the HTTP layer
// adds Date, the length or chunked coding, and a sniffed Content-Type.
//
// A large file's body is not held in memory: `body` holds its first bytes
// (enough to sniff its type), and the next `file_size` bytes are read from
// `file`, at its current offset, while the answer goes out.
struct Answer {
  int status = 200;
  std::string content_type;  // empty: sniffed from a non-empty body
  std::string location;      // a Location header when not empty
  std::string body;
  base::UniqueFd file;
  uint64_t file_size = 0;
};

// The whole body's length: what the head announces.
inline uint64_t BodySize(const Answer& answer) { return answer.body.size() + answer.file_size; }

// Bodies up to this size go out with a Content-Length; larger ones are
// chunked (HTTP/1.1) or ended by closing the connection (HTTP/1.0).
inline constexpr size_t kBufferedBodyLimit = 2048;

// What framing needs to know about the request being answered.
struct Exchange {
  unsigned version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool head = false;        // a HEAD request: the same headers, no body
  bool keep_alive = true;   // the client asked to keep the connection
  bool must_close = false;  // the server closes after this answer regardless
};

// The bytes of one answer: `head`, then the body unless `send_body` is
// false, then `trailer`. `close` tells whether the connection ends after it.
struct FramedAnswer {
  std::string head;
  std::string trailer;
  bool send_body = true;
  bool close = false;
};

// A HEAD request gets exactly the status line and headers a GET would get,
// Content-Length or "Transfer-Encoding: chunked" included, and no body.
FramedAnswer FrameAnswer(const Answer& answer, const Exchange& exchange, std::time_t now);

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t when);

std::string_view ReasonPhrase(int status);

}  // namespace server
