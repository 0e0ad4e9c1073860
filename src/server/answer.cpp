/*
 * Builds the bytes that surround an answer's body. FrameAnswer chooses between a Content-Length,
 * chunked coding and closing the connection from the body's size and the client's version, and
 * fills in the date, reason phrase and type through its helpers. It sends nothing and leaves the
 * body with the caller, who writes it between `head` and `trailer`.
 */
#include "server/answer.h"

#include <cstdio>

#include "server/sniff.h"

namespace server {

std::string HttpDate(std::time_t when) {
  // Own tables, since strftime's names follow the locale and HTTP dates are English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm utc {};
  gmtime_r(&when, &utc);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // An unlisted status gets an empty phrase; the space after the code stays.
      return "";
  }
}

FramedAnswer FrameAnswer(const Answer& answer, const Exchange& exchange, std::time_t now) {
  const bool http11 = exchange.version >= 11;
  const uint64_t size = BodySize(answer);
  const bool buffered = size <= kBufferedBodyLimit;
  FramedAnswer framed;
  // Without a length, an HTTP/1.0 body can only end with the connection.
  framed.close = exchange.must_close || !exchange.keep_alive || (!buffered && !http11);
  framed.send_body = !exchange.head;

  std::string& h = framed.head;
  h.reserve(256);
  h += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  h += std::to_string(answer.status);
  h += ' ';
  h += ReasonPhrase(answer.status);
  h += "\r\n";
  if (!answer.content_type.empty()) {
    h += "Content-Type: " + answer.content_type + "\r\n";
  } else if (size > 0) {
    h += "Content-Type: " + SniffContentType(answer.body) + "\r\n";
  }
  if (!answer.location.empty()) h += "Location: " + answer.location + "\r\n";
  h += "Date: " + HttpDate(now) + "\r\n";
  if (buffered) {
    h += "Content-Length: " + std::to_string(size) + "\r\n";
  } else if (http11) {
    h += "Transfer-Encoding: chunked\r\n";
  }
  // Only a departure from the version's default is announced: HTTP/1.1 stays open unless told
  // otherwise, HTTP/1.0 closes.
  if (framed.close && http11) h += "Connection: close\r\n";
  if (!framed.close && !http11) h += "Connection: keep-alive\r\n";
  h += "\r\n";

  // The whole body is one chunk. Its size in hex ends the head (2049 gives "801"), and the trailer
  // closes that chunk and adds the empty last one. A HEAD answer must carry none of these bytes,
  // as the client would take them for the next answer.
  if (!buffered && http11 && framed.send_body) {
    char size_line[24];
    std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(size));
    h += size_line;
    framed.trailer = "\r\n0\r\n\r\n";
  }
  return framed;
}

}  // namespace server
