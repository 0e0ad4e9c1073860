/*
 * Compares framed heads and trailers with exact texts. The time is an argument of FrameAnswer, so
 * a fixed one makes the Date line constant. One table crosses body size, version and connection
 * wishes; the last test covers Content-Type and Location.
 */
#include "server/answer.h"

#include <gtest/gtest.h>

namespace server {
namespace {

constexpr std::time_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// With `type` left empty, the answer's type is left to sniffing.
Answer Body(std::string body, std::string type = "") {
  Answer answer;
  answer.body = std::move(body);
  answer.content_type = std::move(type);
  return answer;
}

TEST(AnswerTest, HttpDateIsImfFixdate) {
  EXPECT_EQ(HttpDate(kNow), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(AnswerTest, FramesBodiesByTheirSizeAndTheClientsVersion) {
  struct Case {
    const char* name;
    size_t size;
    // Filled in the order version, head, keep_alive, must_close.
    Exchange exchange;
    std::string expected_head;
    std::string expected_trailer;
    bool close;
  };
  const std::string typed = "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n";
  const std::string typed10 = "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n";
  // 2048 and 2049 are the two sides of kBufferedBodyLimit, and 2049 is 0x801, hence the chunk line
  // "801". In the last case the client asks to keep the connection, but an HTTP/1.0 body this long
  // has no announced length, so `close` is true all the same. HTTP/1.0 answers that close carry no
  // Connection header.
  const Case cases[] = {
      {"2048 bytes",
       2048,
       {11, false, true, false},
       typed + kDate + "Content-Length: 2048\r\n\r\n",
       "",
       false},
      {"2049 bytes",
       2049,
       {11, false, true, false},
       typed + kDate + "Transfer-Encoding: chunked\r\n\r\n801\r\n",
       "\r\n0\r\n\r\n",
       false},
      {"2049 bytes, HEAD",
       2049,
       {11, true, true, false},
       typed + kDate + "Transfer-Encoding: chunked\r\n\r\n",
       "",
       false},
      {"client closes",
       10,
       {11, false, false, false},
       typed + kDate + "Content-Length: 10\r\nConnection: close\r\n\r\n",
       "",
       true},
      {"server stops",
       10,
       {11, false, true, true},
       typed + kDate + "Content-Length: 10\r\nConnection: close\r\n\r\n",
       "",
       true},
      {"HTTP/1.0",
       10,
       {10, false, false, false},
       typed10 + kDate + "Content-Length: 10\r\n\r\n",
       "",
       true},
      {"HTTP/1.0 keep-alive",
       10,
       {10, false, true, false},
       typed10 + kDate + "Content-Length: 10\r\nConnection: keep-alive\r\n\r\n",
       "",
       false},
      {"HTTP/1.0 2049 bytes", 2049, {10, false, true, false}, typed10 + kDate + "\r\n", "", true},
  };
  for (const Case& c : cases) {
    FramedAnswer framed = FrameAnswer(Body(std::string(c.size, 'x'), "text/css"), c.exchange, kNow);
    EXPECT_EQ(framed.head, c.expected_head) << c.name;
    EXPECT_EQ(framed.trailer, c.expected_trailer) << c.name;
    EXPECT_EQ(framed.close, c.close) << c.name;
    EXPECT_EQ(framed.send_body, !c.exchange.head) << c.name;
  }
}

TEST(AnswerTest, SniffsOnlyWhenUntypedAndNotEmpty) {
  // The defaults stand for an HTTP/1.1 GET on a kept connection, so no Connection header appears
  // below.
  const Exchange exchange;
  EXPECT_EQ(FrameAnswer(Body("hello"), exchange, kNow).head,
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n") + kDate +
                "Content-Length: 5\r\n\r\n");
  // With nothing to sniff the header is left out entirely, while a type that was set is kept even
  // for an empty body.
  EXPECT_EQ(FrameAnswer(Body(""), exchange, kNow).head,
            std::string("HTTP/1.1 200 OK\r\n") + kDate + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(FrameAnswer(Body("", "text/javascript"), exchange, kNow).head,
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n") + kDate +
                "Content-Length: 0\r\n\r\n");
  // A redirect without a body still announces a length of 0, so the client knows where the answer
  // ends.
  Answer moved;
  moved.status = 301;
  moved.location = "/x";
  EXPECT_EQ(FrameAnswer(moved, exchange, kNow).head,
            std::string("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n") + kDate +
                "Content-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace server
