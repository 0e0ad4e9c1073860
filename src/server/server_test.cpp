// The server running in-process on an ephemeral port, driven by a real
// client over loopback.

#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "process.h"
#include "status_matchers.h"

namespace server {
namespace {

// Clients these tests drop leave the server writing to a reset connection.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using testing::HasSubstr;
using testing::Not;
using testsupport::CountOccurrences;
using testsupport::FailsWith;
using testsupport::TempDir;

// It is written only to files beside the served folder, so finding it in a body means the server
// left that folder.
constexpr std::string_view kSecret = "TOP SECRET, never served";
// The upper bound for waits that normally end much sooner. Reaching it is a failure, so it can be
// long without slowing a passing run.
constexpr auto kGenerous = std::chrono::seconds(60);

// The port of a server started on port 0, once it listens (or 0 once it was
// shut down first); a server that failed to listen fails the test.
uint16_t PortOf(ServerContext& context) {
  // Starts at 0 and is returned even when the expectation below fails, since EXPECT records the
  // failure without leaving the function.
  uint16_t port = 0;
  EXPECT_THAT(WaitUntilListening(context, &port), testsupport::IsOk());
  return port;
}

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& name) const {
    // The name must be given in lower case, as Receive stores it. When a field was sent more than
    // once, any one of its values may come back.
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
  std::set<std::string> Names() const {
    // A set folds repeated fields into one name, so comparing Names() shows unexpected or missing
    // fields but not duplicates.
    std::set<std::string> names;
    for (const auto& [name, value] : headers) names.insert(name);
    return names;
  }
};

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7f may
  // be negative, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A blocking HTTP client on one connection.
class Client {
 public:
  // Opens, configures and connects in separate steps, because a receive buffer size has to be set
  // before connecting to shape the window TCP offers. A small buffer makes the server's writes
  // back up soon; 0 keeps the system's default. A failed connect throws.
  explicit Client(uint16_t port, int receive_buffer = 0) : socket_(io_) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0)
      socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // asio::write returns once all bytes are handed to the socket and throws
  // boost::system::system_error on failure, which ClosedWhileDribbling relies on to notice a
  // reset.
  void Send(std::string_view raw) { asio::write(socket_, asio::buffer(raw.data(), raw.size())); }

  // Reads exactly one answer and throws if the connection ends before it is complete. `head` must
  // be true for an answer to HEAD, because nothing in the answer itself says that its announced
  // body will not follow.
  Reply Receive(bool head = false) {
    // The parser is new for each answer, but buffer_ outlives it: bytes read past the end of this
    // answer stay there for the next Receive or ReadRaw.
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default body limit, so an answer's size alone never fails the read.
    parser.body_limit(boost::none);
    // Without this, a HEAD answer with "Content-Length: 12" would leave the read waiting for 12
    // bytes that never come.
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    Reply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
      // Field names do not depend on case in HTTP, so they are stored in one form that Header and
      // Names can compare exactly.
      reply.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    }
    reply.body = parser.get().body();
    return reply;
  }

  Reply Request(const std::string& method, const std::string& target,
                const std::string& version = "1.1", const std::string& extra = "") {
    // `extra` holds complete header lines, each with its own line end, such as "Connection:
    // close\r\n". The last "\r\n" here is the empty line that ends the headers. The target goes
    // out untouched, so malformed ones reach the server as written.
    Send(method + " " + target + " HTTP/" + version + "\r\nHost: localhost\r\n" + extra + "\r\n");
    return Receive(method == "HEAD");
  }

  // Reads raw bytes, `piece` at a time, until `out` holds `limit` bytes or
  // the server closes the connection; false when nothing comes for a minute.
  bool ReadRaw(std::string& out, size_t limit, size_t piece = 65536) {
    // Bytes that an earlier Receive read beyond its answer come first; reading the socket straight
    // away would lose them or put them out of order.
    out.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    std::string chunk(piece, '\0');
    // The limit counts what `out` held on entry, and the last read may overshoot it by up to piece
    // - 1 bytes. With 65,000 bytes held, a limit of 65,536 and a piece of 16,384, the result can
    // reach 81,384 bytes.
    while (out.size() < limit) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      // The minute is counted anew for each read, so a slow but moving answer does not time out.
      // An error from poll also gives false.
      if (::poll(&p, 1, 60000) != 1) return false;
      ssize_t n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
      // 0 is an orderly close and a negative value an error such as a reset; both count as closed.
      // A caller that must tell a close from a reached limit has to look at the size of `out`.
      if (n <= 0) return true;
      out.append(chunk.data(), static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the server closes the connection.
  bool ReadToEnd(std::string& out, size_t piece = 65536) {
    // npos is the largest size_t, so the limit is never reached and only a close or a silent
    // minute ends the loop.
    return ReadRaw(out, std::string::npos, piece);
  }

  // True when the server closed the connection without sending anything more.
  bool ClosedByServer() {
    // Leftovers in buffer_ count too, since ReadRaw moves them into `rest` first: an answer
    // followed by stray bytes fails here even if they arrived together with it.
    std::string rest;
    return ReadToEnd(rest) && rest.empty();
  }

 private:
  // Declared before socket_, which is built on it and must be destroyed before it.
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Only a refusal counts; any other error, or a connection that succeeds, gives false. While the
// server still listens, each call opens a real connection to it and drops it on return.
bool ConnectionRefused(uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return ec == asio::error::connection_refused;
}

// Lower-case letters with a step of 7, moved on by one more for each block of 4096: byte 0 is 'a',
// byte 1 is 'h', and byte 4096 gives 28673 % 26 = 21, a 'v'. The data holds no digits or line
// ends, so it cannot be mistaken for chunk framing.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return data;
}

// The length of 11 is given because the literal contains zero bytes; without it the string would
// end at the first of them. The content also shows whether the server carries such bytes through
// unchanged.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + "pixels";

// One served folder, with a secret file beside it, for the whole suite.
class ServedFolderTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. Files and links are in place before the server
  // starts, and the tests share both, so they must not change the folder.
  static void SetUpTestSuite() {
    root_ = new TempDir();
    root_->Write("secret.txt", std::string(kSecret));
    // Its path begins with the path of the served folder: ".../site.txt" against ".../site". A
    // check that compares bare string prefixes would take it for a file inside.
    root_->Write("site.txt", std::string(kSecret));
    // "Source" has no index.html, the two empty files differ only in extension, the two photos
    // only in its case, and the sizes 2048 and 2049 lie on either side of the point where answers
    // turn chunked.
    const std::pair<const char*, std::string> files[] = {
        {"index.html", "<!DOCTYPE html><title>Repository</title>"},
        {"versioning.json", R"({"builtWith":{},"sources":[]})"},
        {"notes.txt", "plain notes\n"},
        {"Source/info.json", R"({"id":"Source"})"},
        {"Source/index.js", "var source=1;"},
        {"My Source/index.js", "var mine=1;"},
        {"empty.txt", ""},
        {"empty.js", ""},
        {"photo.jpg", kJpeg},
        {"photo.JPG", kJpeg},
        {"exact.txt", Pattern(2048)},
        {"over.txt", Pattern(2049)},
    };
    for (const auto& [name, content] : files) root_->Write(std::string("site/") + name, content);
    // Links placed by hand: one that stays inside, and ways out.
    const std::pair<const char*, const char*> links[] = {
        {"alias.js", "Source/index.js"},
        {"passwd", "/etc/passwd"},
        {"leak.txt", "../secret.txt"},
        {"beside", ".."},
    };
    for (const auto& [name, target] : links) {
      // A relative link target is resolved from the folder holding the link, so "../secret.txt"
      // leads out of site, while "Source/index.js" stays in it.
      ASSERT_EQ(::symlink(target, (root_->path() + "/site/" + name).c_str()), 0) << name;
    }
    context_ = new ServerContext(RunServerOnPort(root_->path() + "/site", 0));
    // Waits until the socket is open, so the tests can connect without retrying.
    port_ = PortOf(*context_);
  }

  static void TearDownTestSuite() {
    // ShutdownServer waits for the server task to end, so nothing reads the folder any more when
    // root_ is deleted.
    ShutdownServer(*context_);
    delete context_;
    delete root_;
  }

  // Takes the expected body from the disk, so the file table above stays the one place where
  // contents are written down.
  static std::string Site(const std::string& name) { return root_->Read("site/" + name); }

  // Static, because the suite's set-up and tear-down are static and GoogleTest creates a new
  // fixture object for each test.
  static TempDir* root_;
  static ServerContext* context_;
  static uint16_t port_;
};

TempDir* ServedFolderTest::root_ = nullptr;
ServerContext* ServedFolderTest::context_ = nullptr;
uint16_t ServedFolderTest::port_ = 0;

TEST_F(ServedFolderTest, AnswersWithFilesAndTheirTypes) {
  struct Case {
    std::string target;
    int status;
    std::string type;  // "<none>" when there must be no Content-Type
    std::string body;
  };
  const std::string kHtml = Site("index.html");
  const std::string kNotFound = "404 page not found\n";
  // An encoded ".." at the root is dropped and the file inside is answered directly, whereas a
  // literal one is redirected (RedirectsNonCanonicalPaths). An empty .txt gets no Content-Type but
  // an empty .js does. A folder without an index.html is a 404, never a listing.
  const Case cases[] = {
      {"/", 200, "text/html", kHtml},
      {"/index.html", 200, "text/html", kHtml},
      {"/?tab=sources", 200, "text/html", kHtml},
      {"/Source/info.json", 200, "application/json", Site("Source/info.json")},
      {"/Source/info.json?v=2", 200, "application/json", Site("Source/info.json")},
      {"/notes.txt", 200, "text/plain; charset=utf-8", "plain notes\n"},
      {"/My%20Source/index.js", 200, "text/javascript", "var mine=1;"},
      {"/alias.js", 200, "text/javascript", "var source=1;"},
      {"/%2e%2e/notes.txt", 200, "text/plain; charset=utf-8", "plain notes\n"},
      {"/photo.jpg", 200, "image/jpg", kJpeg},
      {"/photo.JPG", 200, "image/jpeg", kJpeg},
      {"/empty.txt", 200, "<none>", ""},
      {"/empty.js", 200, "text/javascript", ""},
      {"/missing.js", 404, "text/plain; charset=utf-8", kNotFound},
      {"/Source", 404, "text/plain; charset=utf-8", kNotFound},
      {"/Source/", 404, "text/plain; charset=utf-8", kNotFound},
      {"/notes.txt/x", 404, "text/plain; charset=utf-8", kNotFound},
  };
  // The cases share one connection, so an answer with wrong framing, 404s included, would also
  // upset the case after it.
  Client client(port_);
  for (const Case& c : cases) {
    Reply reply = client.Request("GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.Header("content-type"), c.type) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.Header("content-length"), std::to_string(c.body.size())) << c.target;
    // The whole set of names is compared, so a header added to the server's answers fails here
    // until it is listed.
    std::set<std::string> names = {"date", "content-length"};
    if (c.type != "<none>") names.insert("content-type");
    EXPECT_EQ(reply.Names(), names) << c.target;
    EXPECT_THAT(reply.Header("date"),
                testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
  }
}

TEST_F(ServedFolderTest, LogsEachHandledRequestWithItsDecodedPath) {
  // The server runs in this process, so capturing stderr catches its log too. Each Request waits
  // for its answer, and the test counts on the log line being written by the time that answer is
  // read.
  testing::internal::CaptureStderr();
  Client client(port_);
  client.Request("GET", "/My%20Source/index.js?cache=no");
  // %0A decodes to a line feed. Logged raw, it would start a second line that looks like a genuine
  // entry; the log must show it as a backslash and an "n".
  client.Request("POST", "/x%0A2026/01/01%2000:00:00%20server:%20GET%20/forged");
  client.Request("GET", "//versioning.json");      // redirected: not logged
  client.Request("GET", "/a/../versioning.json");  // redirected: not logged
  client.Request("HEAD", "/notes.txt");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(" server: GET /My Source/index.js\n"));
  EXPECT_THAT(log, HasSubstr(" server: POST /x\\n2026/01/01 00:00:00 server: GET /forged\n"));
  EXPECT_THAT(log, HasSubstr(" server: HEAD /notes.txt\n"));
  EXPECT_THAT(log, Not(HasSubstr("versioning")));
  // Three handled requests give three lines: neither the redirects nor the encoded line feed may
  // add one.
  EXPECT_EQ(CountOccurrences(log, "\n"), 3) << log;
}

TEST_F(ServedFolderTest, RedirectsNonCanonicalPaths) {
  const std::string link = "<a href=\"/versioning.json\">Moved Permanently</a>.\n\n";
  Client client(port_);
  for (const char* target : {"//versioning.json", "/a/../versioning.json", "/./versioning.json",
                             "/Source/../versioning.json"}) {
    Reply reply = client.Request("GET", target);
    EXPECT_EQ(reply.status, 301) << target;
    EXPECT_EQ(reply.Header("location"), "/versioning.json") << target;
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(reply.body, link) << target;
    EXPECT_EQ(reply.Names(),
              (std::set<std::string>{"content-type", "content-length", "date", "location"}));
  }
  // The path resolves step by step: /a/./b is /a/b, and two levels up is the root, which leaves
  // /versioning.json. The query is carried over as sent, with %20 still encoded.
  Reply with_query = client.Request("GET", "/a/./b/../../versioning.json?x=1&y=%20");
  EXPECT_EQ(with_query.Header("location"), "/versioning.json?x=1&y=%20");

  Reply head = client.Request("HEAD", "//versioning.json");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.Header("content-type"), "text/html; charset=utf-8");
  // HEAD announces the length of the body that GET would have received, though none is sent.
  EXPECT_EQ(head.Header("content-length"), std::to_string(link.size()));
  EXPECT_EQ(head.body, "");

  // Only GET gets the HTML link and only GET and HEAD its type; a redirected POST has neither.
  Reply post = client.Request("POST", "//versioning.json", "1.1", "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.Header("location"), "/versioning.json");
  EXPECT_EQ(post.Header("content-type"), "<none>");
  EXPECT_EQ(post.body, "");

  // The connection is still usable after each of them.
  EXPECT_EQ(client.Request("GET", "/notes.txt").status, 200);
}

TEST_F(ServedFolderTest, AsteriskTargetIsABadRequest) {
  Client client(port_);
  Reply reply = client.Request("OPTIONS", "*");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.Header("content-type"), "<none>");
  EXPECT_EQ(reply.Header("content-length"), "0");
  // Checked last, because it reads the connection to its end and nothing can be asked on it
  // afterwards.
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServedFolderTest, PostIsAnsweredAsGetAndHeadWithoutBody) {
  Client client(port_);
  // This answer is the reference that the POST and HEAD answers below are compared with.
  Reply get = client.Request("GET", "/versioning.json");
  // Bodies the handler never looks at, one sized and one chunked.
  client.Send(
      "POST /versioning.json HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
      "Content-Length: 5\r\n\r\nhello");
  // The server has to consume the unused body: left in the stream, "hello" would be read as the
  // start of the next request, and the chunked POST after it would fail.
  Reply post = client.Receive();
  client.Send(
      "POST /versioning.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n");
  Reply chunked_post = client.Receive();
  // A client that waits for leave to send its body gets it.
  client.Send(
      "POST /versioning.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 3\r\n\r\n");
  // A 100 answer has no body, so Receive returns at the end of its headers. The real answer is a
  // second message, read after the body is sent.
  Reply go_on = client.Receive();
  client.Send("abc");
  Reply expected = client.Receive();
  Reply head = client.Request("HEAD", "/versioning.json");

  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.Header("content-type"), "application/json");
  EXPECT_EQ(go_on.status, 100);
  for (const Reply* reply : {&post, &chunked_post, &expected}) {
    EXPECT_EQ(reply->status, get.status);
    EXPECT_EQ(reply->Header("content-type"), get.Header("content-type"));
    EXPECT_EQ(reply->body, get.body);
  }
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "application/json");
  EXPECT_EQ(head.Header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  // Had HEAD sent a body, this answer would not parse.
  EXPECT_EQ(client.Request("GET", "/notes.txt").body, "plain notes\n");
}

TEST_F(ServedFolderTest, LargerBodiesGoOutChunkedOrUntilClose) {
  Client client(port_);
  // 2048 bytes is the largest body sent with a Content-Length here; one byte more switches to
  // chunks.
  Reply exact = client.Request("GET", "/exact.txt");
  EXPECT_EQ(exact.Header("content-length"), "2048");
  EXPECT_EQ(exact.Header("transfer-encoding"), "<none>");
  EXPECT_EQ(exact.body, Site("exact.txt"));

  Reply over = client.Request("GET", "/over.txt");
  EXPECT_EQ(over.Header("content-length"), "<none>");
  EXPECT_EQ(over.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(over.Header("content-type"), "text/plain; charset=utf-8");
  // The parser has already removed the chunk framing, so the body compares directly with the file.
  EXPECT_EQ(over.body, Site("over.txt"));

  Reply head = client.Request("HEAD", "/over.txt");
  // HEAD describes the transfer that GET would use, without sending any chunks, not even the final
  // empty one.
  EXPECT_EQ(head.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(head.Header("content-length"), "<none>");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(client.Request("GET", "/notes.txt").body, "plain notes\n");

  // HTTP/1.0 knows no chunks: the body ends with the connection.
  Client old(port_);
  // Written and read raw, since the test is about the exact bytes and about the close that marks
  // the end of the body.
  old.Send("GET /over.txt HTTP/1.0\r\n\r\n");
  std::string raw;
  ASSERT_TRUE(old.ReadToEnd(raw));
  const size_t end_of_head = raw.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  // The 2 extra bytes keep the line end of the last header; the body starts 4 bytes on, past the
  // empty line.
  const std::string head10 = raw.substr(0, end_of_head + 2);
  EXPECT_THAT(head10, testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  EXPECT_THAT(Lower(head10), Not(HasSubstr("content-length")));
  EXPECT_THAT(Lower(head10), Not(HasSubstr("transfer-encoding")));
  EXPECT_THAT(Lower(head10), Not(HasSubstr("connection")));
  EXPECT_EQ(raw.substr(end_of_head + 4), Site("over.txt"));
}

TEST_F(ServedFolderTest, KeepsConnectionsAliveAsTheClientAsks) {
  Client client(port_);
  EXPECT_EQ(client.Request("GET", "/notes.txt").body, "plain notes\n");
  EXPECT_EQ(client.Request("GET", "/versioning.json").body, Site("versioning.json"));
  // Pipelined: both requests in one write, both answers in order.
  client.Send(
      "GET /Source/index.js HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /Source/info.json HTTP/1.1\r\nHost: x\r\n\r\n");
  // Both answers may arrive in one read. The first Receive then leaves the second answer in
  // buffer_, where the next one finds it.
  EXPECT_EQ(client.Receive().body, "var source=1;");
  EXPECT_EQ(client.Receive().body, Site("Source/info.json"));
  Reply last = client.Request("GET", "/notes.txt", "1.1", "Connection: close\r\n");
  EXPECT_EQ(last.Header("connection"), "close");
  EXPECT_TRUE(client.ClosedByServer());

  Client old(port_);
  // HTTP/1.0 closes by default, so keeping the connection takes a request for it and a header in
  // the answer that agrees. Without the request the connection closes and no header says so.
  Reply kept = old.Request("GET", "/notes.txt", "1.0", "Connection: keep-alive\r\n");
  EXPECT_EQ(kept.Header("connection"), "keep-alive");
  Reply closing = old.Request("GET", "/notes.txt", "1.0");
  // "plain notes\n" is 5 + 1 + 5 + 1 = 12 bytes.
  EXPECT_EQ(closing.Header("content-length"), "12");
  EXPECT_EQ(closing.Header("connection"), "<none>");
  EXPECT_TRUE(old.ClosedByServer());
}

TEST_F(ServedFolderTest, NothingOutsideTheFolderIsEverServed) {
  const std::string deep(200, '/');
  // The targets mix encoded dots and slashes, backslashes, zero bytes, overlong UTF-8 (%c0%ae for
  // a dot), double encoding (%252e decodes once to %2e, not to a dot) and the links made in the
  // set-up.
  std::vector<std::string> targets = {
      "/../secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2e%2e%2fsecret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/.%2e/secret.txt",
      "/%2e./secret.txt",
      "/%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret.txt",
      "/..%5csecret.txt",
      "/%5c..%5csecret.txt",
      "/..\\secret.txt",
      "/..\\..\\secret.txt",
      "/%2e%2e%5csecret.txt",
      "/secret.txt%00.html",
      "/notes.txt%00/../../secret.txt",
      "/%00../secret.txt",
      "/%c0%ae%c0%ae/secret.txt",
      "/%c0%ae%c0%ae%c0%afsecret.txt",
      "/%e0%80%ae%e0%80%ae/secret.txt",
      "/%252e%252e/secret.txt",
      "/....//secret.txt",
      "/.../secret.txt",
      "/notes.txt/../../secret.txt",
      "/Source/../../secret.txt",
      "http://localhost/../secret.txt",
      "/../site.txt",
      "/%2e%2e/site.txt",
      "/passwd",
      "/leak.txt",
      "/beside/secret.txt",
      "/beside/site.txt",
  };
  std::string dots;
  for (int i = 0; i < 60; ++i) dots += "../";
  targets.push_back("/" + dots + "secret.txt");
  std::string encoded;
  for (int i = 0; i < 60; ++i) encoded += "%2e%2e%2f";
  targets.push_back("/" + encoded + "secret.txt");
  // The long name is cancelled by the first ".." and the second one climbs past the root, so the
  // path comes down to /secret.txt, which does not exist inside the folder.
  targets.push_back("/" + std::string(5000, 'a') + "/../../secret.txt");
  targets.push_back("/" + std::string(5000, 'a'));
  targets.push_back("/" + std::string(10000, 'a'));  // past the header limit

  for (const std::string& target : targets) {
    // Each target gets its own connection, because the server closes it after refusing a bad
    // request.
    Client client(port_);
    Reply reply = client.Request("GET", target);
    // A redirect is followed once: it must land inside the folder too.
    if (reply.status == 301) reply = client.Request("GET", reply.Header("location"));
    EXPECT_THAT(reply.body, Not(HasSubstr(std::string(kSecret)))) << target;
    // This also catches leaks without the secret text: /passwd leads to another file, and a 200
    // fails whatever its body. A second redirect fails too, as 301 is not in the list.
    EXPECT_THAT(reply.status, testing::AnyOf(400, 404, 414)) << target.substr(0, 80);
  }
}

TEST_F(ServedFolderTest, KeepsTheRequestRulesOfHttp11) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // sent one after another
    int status;
  };
  // Only the request line: each case adds its own Host lines and the empty line that ends the
  // headers.
  const std::string kGet = "GET /notes.txt HTTP/1.1\r\n";
  const Case cases[] = {
      {"no Host", {kGet + "\r\n"}, 400},
      {"two Hosts", {kGet + "Host: a\r\nHost: b\r\n\r\n"}, 400},
      {"two equal Hosts", {kGet + "Host: a\r\nHost: a\r\n\r\n"}, 400},
      {"HTTP/1.0 with two Hosts", {"GET /notes.txt HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n"}, 400},
      {"HTTP/1.0 without Host", {"GET /notes.txt HTTP/1.0\r\n\r\n"}, 200},
      {"empty Host", {kGet + "Host:\r\n\r\n"}, 200},
      // RFC 9112 §3.2: an invalid Host is a bad request.
      {"Host with a space", {kGet + "Host: a b\r\n\r\n"}, 400},
      {"Host with a slash", {kGet + "Host: a/b\r\n\r\n"}, 400},
      {"Host with user info", {kGet + "Host: user@a\r\n\r\n"}, 400},
      {"Host with a port that is no number", {kGet + "Host: a:8o\r\n\r\n"}, 400},
      {"Host with a broken escape", {kGet + "Host: a%2\r\n\r\n"}, 400},
      {"unclosed IP literal", {kGet + "Host: [::1\r\n\r\n"}, 400},
      {"Host with a port", {kGet + "Host: localhost:8080\r\n\r\n"}, 200},
      {"IP literal with a port", {kGet + "Host: [::1]:8080\r\n\r\n"}, 200},
      {"IPv4 address and escapes", {kGet + "Host: 127.0.0.1\r\n\r\n"}, 200},
      {"reg-name with sub-delims and an escape",
       {kGet + "Host: my-host_1.example%41!\r\n\r\n"},
       200},
      // RFC 9112 §6.3: chunked not last leaves the length unknown: 400.
      {"unknown coding alone",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"},
       400},
      {"unknown coding after chunked",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"},
       400},
      {"chunked in an earlier field, another coding last",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
        "Transfer-Encoding: gzip\r\n\r\n"},
       400},
      // RFC 9112 §6.1: a coding the server does not know, chunked last: 501.
      {"unknown coding before chunked",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
        "0\r\n\r\n"},
       501},
      {"chunked twice",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"},
       400},
      {"chunked",
       {"POST /notes.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
       200},
      {"one empty line first", {"\r\n" + kGet + "Host: x\r\n\r\n"}, 200},
      {"several empty lines, bare line feeds too", {"\r\n\n\r\n" + kGet + "Host: x\r\n\r\n"}, 200},
      {"empty line split between writes", {"\r", "\n" + kGet + "Host: x\r\n\r\n"}, 200},
      {"a lone carriage return is no empty line",
       {"\rGET /notes.txt HTTP/1.1\r\nHost: x\r\n\r\n"},
       400},
      // RFC 9110 §15.5.15: a target past what the server reads is 414; other
      // headers past it, 431 (RFC 6585 §5).
      {"100 KB target", {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"}, 414},
      {"long header field",
       {kGet + "Host: x\r\nX-Filler: " + std::string(100000, 'a') + "\r\n\r\n"},
       431},
  };
  for (const Case& c : cases) {
    Client client(port_);
    for (const std::string& write : c.writes) {
      client.Send(write);
      // Without the pause, TCP could deliver both writes in one read, and the case where an empty
      // line is split between reads would not be tested.
      if (c.writes.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Reply reply = client.Receive();
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Each case that expects 200 asks for /notes.txt, so one body fits them all, POST included.
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "plain notes\n") << c.name;
    } else {
      // Refused requests end their connection: what follows cannot be trusted.
      EXPECT_EQ(reply.Header("connection"), "close") << c.name;
      EXPECT_TRUE(client.ClosedByServer()) << c.name;
    }
  }
  // Empty lines between pipelined requests are skipped as well.
  Client client(port_);
  // After the first request come two further empty lines, then the second request, all in one
  // write.
  client.Send(kGet + "Host: x\r\n\r\n\r\n\r\n" + kGet + "Host: x\r\n\r\n");
  EXPECT_EQ(client.Receive().body, "plain notes\n");
  EXPECT_EQ(client.Receive().body, "plain notes\n");
}

// Sends `piece` again and again, `every` apart, until the server closes the
// connection; false when it is still open after a minute.
bool ClosedWhileDribbling(Client& client, const std::string& piece,
                          std::chrono::milliseconds every) {
  for (auto end = std::chrono::steady_clock::now() + kGenerous;
       std::chrono::steady_clock::now() < end;) {
    try {
      client.Send(piece);
    } catch (const boost::system::system_error&) {
      // Writing to a connection the server has reset makes Send throw, which here is the result
      // hoped for.
      return true;  // reset by the server
    }
    std::string rest;
    // ReadRaw also returns true when it has read a byte, so only an empty `rest` means the
    // connection was closed.
    if (client.ReadRaw(rest, 1, 1) && rest.empty()) return true;
    std::this_thread::sleep_for(every);
  }
  return false;
}

// The bounds are far enough apart to tell which one acted: 300 ms for headers, 500 ms for a stall,
// 1500 ms between requests.
ServerLimits ShortLimits() {
  ServerLimits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(1500);
  limits.stall_timeout = std::chrono::milliseconds(500);
  return limits;
}

TEST(ServerLimitsTest, ClosesConnectionsThatHoldOnWithoutAsking) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerContext context = RunServerOnPort(dir.path(), 0, ShortLimits());
  const uint16_t port = PortOf(context);

  // Nothing sent at all.
  Client silent(port);
  // Headers that never end, one byte at a time (each well within any
  // per-read timeout): the header clock does not start over with each.
  Client slow_headers(port);
  slow_headers.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n");
  // Empty lines forever: they are skipped, but count against the same clock.
  Client empty_lines(port);
  // A body that stops coming.
  Client stalled_body(port);
  stalled_body.Send("POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");

  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(ClosedWhileDribbling(slow_headers, "X", std::chrono::milliseconds(50)));
  EXPECT_TRUE(ClosedWhileDribbling(empty_lines, "\r\n", std::chrono::milliseconds(50)));
  // The request announces 100 bytes and sends 3. ClosedByServer allows no answer either, so the
  // server must not reply to a request it has not fully received.
  EXPECT_TRUE(stalled_body.ClosedByServer());

  // Between requests the idle bound applies, not the header bound: a
  // request a little after the header bound is still answered.
  Client kept(port);
  EXPECT_EQ(kept.Request("GET", "/a.txt").body, "a");
  // 600 ms lies past the header bound of 300 and well short of the idle bound of 1500, so the next
  // request is answered only if the idle bound is in force.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(kept.Request("GET", "/a.txt").body, "a");
  // Then, left alone, it is closed.
  EXPECT_TRUE(kept.ClosedByServer());
  ShutdownServer(context);
}

TEST(ServerLimitsTest, AFullServerMakesRoomByClosingWaitingConnections) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerLimits limits;
  limits.max_connections = 4;
  ServerContext context = RunServerOnPort(dir.path(), 0, limits);
  const uint16_t port = PortOf(context);
  std::vector<std::unique_ptr<Client>> idle;
  // Twelve connections against a limit of 4, none of which sends anything, so the server has to
  // close some of them to take in the clients below.
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<Client>(port));
  for (int round = 0; round < 3; ++round) {
    Client client(port);
    EXPECT_EQ(client.Request("GET", "/a.txt").body, "a") << round;
  }
  // The longest waiting went first.
  EXPECT_TRUE(idle.front()->ClosedByServer());
  // The clients are dropped before the shutdown, which would otherwise wait for connections that
  // are still expected to send a first request.
  idle.clear();
  ShutdownServer(context);
}

TEST(ServerLimitsTest, AFullServerWithNobodyWaitingKeepsItsConnections) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerLimits limits;
  limits.max_connections = 4;
  ServerContext context = RunServerOnPort(dir.path(), 0, limits);
  const uint16_t port = PortOf(context);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    // The connections stay open, and the fourth fills the server exactly. Room must be made when a
    // fifth arrives, not when the limit is reached; otherwise one of the second requests below
    // would find its connection closed.
    EXPECT_EQ(clients.back()->Request("GET", "/a.txt").body, "a") << i;
  }
  // Every slot is taken, but no newcomer asked for one.
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(clients[i]->Request("GET", "/a.txt").body, "a") << i;
  }
  clients.clear();
  ShutdownServer(context);
}

// A client that asks again at once after each answer, on more keep-alive
// connections than its address may hold: a connection that makes room for
// another first answers what it may have been asked a moment ago, and says
// it closes. Not one request goes unanswered.
TEST(ServerLimitsTest, ConnectionsThatMakeRoomForTheirOwnAddressEndWithAnAnswer) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerLimits limits;
  limits.max_connections_per_address = 4;
  // However slowly a loaded machine runs the rounds, no connection has been
  // idle this long.
  limits.leave_grace = std::chrono::minutes(10);
  ServerContext context = RunServerOnPort(dir.path(), 0, limits);
  const uint16_t port = PortOf(context);
  // The pointers start out null. A connection is opened when its turn comes, and again in the
  // round after the server closed it, so the 8 clients keep pressing on a limit of 4.
  std::vector<std::unique_ptr<Client>> clients(8);
  int closing = 0;
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!clients[i]) clients[i] = std::make_unique<Client>(port);
      Reply reply;
      try {
        reply = clients[i]->Request("GET", "/a.txt");
      } catch (const std::exception& error) {
        // Receive throws when the connection ends before an answer, so an exception here is a
        // request left unanswered. FAIL leaves the test at once.
        FAIL() << "round " << round << ", client " << i << ": " << error.what();
      }
      EXPECT_EQ(reply.body, "a") << round << ", " << i;
      if (reply.Header("connection") == "close") {
        ++closing;
        // After "close" the server takes no more requests on this connection; using it again would
        // fail through no fault of the server.
        clients[i].reset();
      }
    }
  }
  // Each newcomer past the cap made one of them end.
  EXPECT_GT(closing, 0);
  clients.clear();
  ShutdownServer(context);
}

TEST(ServerLimitsTest, AStalledReaderHoldsShutdownNoLongerThanTheStallBound) {
  TempDir dir;
  const size_t kSize = 50 * 1024 * 1024;
  dir.Write("big.bin", Pattern(kSize));
  ServerContext context = RunServerOnPort(dir.path(), 0, ShortLimits());
  const uint16_t port = PortOf(context);
  // A small receive buffer and a file of 50 MiB keep the answer from fitting into the socket
  // buffers, so the server is still writing when the reader stops.
  Client reader(port, 16 * 1024);
  reader.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string raw;
  ASSERT_TRUE(reader.ReadRaw(raw, 64 * 1024, 16 * 1024));
  // Then it reads nothing more.
  auto stopped = std::async(std::launch::async, [&] { ShutdownServer(context); });
  EXPECT_EQ(stopped.wait_for(kGenerous), std::future_status::ready);
  ASSERT_TRUE(reader.ReadToEnd(raw));
  // What was already in the buffers still arrives, but the total stays below the file's size: the
  // answer was cut off, not completed.
  EXPECT_LT(raw.size(), kSize);
}

TEST(ServerLimitsTest, AFileThatChangesWhileSentGivesAWellFormedOrAnUnfinishedAnswer) {
  const size_t kSize = 8 * 1024 * 1024;
  const std::string data = Pattern(kSize);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool complete;  // the whole announced answer, then the connection is reusable
  };
  const Case cases[] = {
      {"grows",
       [](const std::string& path) {
         std::ofstream(path, std::ios::app) << std::string(1024 * 1024, 'z');
       },
       true},
      {"shrinks", [](const std::string& path) { std::filesystem::resize_file(path, 100000); },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("big.bin", data);
    dir.Write("a.txt", "a");
    ServerContext context = RunServerOnPort(dir.path(), 0);
    Client reader(PortOf(context), 16 * 1024);
    reader.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string raw;
    // At least 256 KiB must have arrived before the file changes, so the headers and the announced
    // size are already fixed.
    ASSERT_TRUE(reader.ReadRaw(raw, 256 * 1024, 16 * 1024)) << c.name;
    c.change(dir.path() + "/big.bin");
    // The whole file is one chunk, its size in hexadecimal: 8 * 1024 * 1024 = 8388608 = 0x800000.
    // The size is promised up front, so bytes added later are not sent, and a file cut short
    // cannot fill the chunk.
    const std::string framed = "800000\r\n" + data + "\r\n0\r\n\r\n";
    if (c.complete) {
      ASSERT_TRUE(reader.ReadRaw(raw, raw.find("\r\n\r\n") + 4 + framed.size(), 16 * 1024));
      const size_t body_start = raw.find("\r\n\r\n") + 4;
      // ReadRaw may read past its limit, so this also notices surplus bytes that arrived with the
      // end of the answer.
      EXPECT_EQ(raw.size() - body_start, framed.size()) << c.name;
      EXPECT_TRUE(raw.compare(body_start, std::string::npos, framed) == 0) << c.name;
      EXPECT_EQ(reader.Request("GET", "/a.txt").body, "a") << c.name;
    } else {
      ASSERT_TRUE(reader.ReadToEnd(raw, 16 * 1024)) << c.name;
      const size_t body_start = raw.find("\r\n\r\n") + 4;
      EXPECT_LT(raw.size() - body_start, framed.size()) << c.name;
      // The closing empty chunk must be missing: it would tell the client that a cut-off body is
      // complete. The file's data is letters only and cannot imitate it.
      EXPECT_THAT(raw.substr(raw.size() - 7), Not(testing::EndsWith("0\r\n\r\n"))) << c.name;
    }
    ShutdownServer(context);
  }
}

TEST(ServerTest, RootWithoutIndexIsNotFound) {
  TempDir dir;
  dir.Write("app.js", "1");
  ServerContext context = RunServerOnPort(dir.path(), 0);
  Client client(PortOf(context));
  Reply reply = client.Request("GET", "/");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "404 page not found\n");
  // The error must not tell the client where the folder lies on the server's disk.
  EXPECT_THAT(reply.body, Not(HasSubstr(dir.path())));
  ShutdownServer(context);
}

TEST(ServerTest, EveryRequestReadsTheFileAnew) {
  TempDir dir;
  dir.Write("index.js", "first");
  ServerContext context = RunServerOnPort(dir.path(), 0);
  Client client(PortOf(context));
  EXPECT_EQ(client.Request("GET", "/index.js").body, "first");
  // The new content has another length, so a remembered size would show as well as remembered
  // content. The connection stays the same, so nothing may be kept with it either.
  dir.Write("index.js", "second build");
  EXPECT_EQ(client.Request("GET", "/index.js").body, "second build");
  ShutdownServer(context);
}

TEST(ServerTest, ShutdownClosesIdleConnectionsAndTheListener) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerContext context = RunServerOnPort(dir.path(), 0);
  const uint16_t port = PortOf(context);
  Client idle(port);
  // One answered request makes the connection idle. A connection that has not asked yet is treated
  // differently, as ShutdownAnswersAConnectionThatIsAboutToAsk shows.
  EXPECT_EQ(idle.Request("GET", "/a.txt").body, "a");

  testing::internal::CaptureStderr();
  ShutdownServer(context);
  std::string log = testing::internal::GetCapturedStderr();
  // The line is logged before ShutdownServer returns and is the last one; its beginning holds the
  // time, so only the end is compared.
  EXPECT_THAT(log, testing::EndsWith(" server: shutdown HTTP server\n"));
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(ConnectionRefused(port));
}

TEST(ServerTest, ShutdownBeforeTheSocketIsOpenStopsCleanly) {
  TempDir dir;
  ServerContext context = RunServerOnPort(dir.path(), 0);
  ShutdownServer(context);
  // Asking after the shutdown must not hang or fail, whichever side won the race.
  const uint16_t port = PortOf(context);  // 0, or the port if the task was quicker
  if (port != 0) {
    EXPECT_TRUE(ConnectionRefused(port));
  }
}

TEST(ServerTest, ShutdownAnswersAConnectionThatIsAboutToAsk) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerContext context = RunServerOnPort(dir.path(), 0);
  const uint16_t port = PortOf(context);
  Client fresh(port);  // accepted, no request yet: not idle for its first seconds
  // Make sure the server has accepted it before stopping.
  Client probe(port);
  // Connections are accepted in the order they were made, so once this later one has its answer,
  // `fresh` has been accepted too.
  EXPECT_EQ(probe.Request("GET", "/a.txt", "1.1", "Connection: close\r\n").body, "a");

  auto stopped = std::async(std::launch::async, [&] { ShutdownServer(context); });
  // Waits for the listener to close, the visible sign that the shutdown has begun. Sent earlier,
  // the request below could be answered as an ordinary one and would prove nothing.
  ASSERT_TRUE([&] {
    for (auto end = std::chrono::steady_clock::now() + kGenerous;
         std::chrono::steady_clock::now() < end;) {
      if (ConnectionRefused(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }());
  Reply reply = fresh.Request("GET", "/a.txt");
  EXPECT_EQ(reply.body, "a");
  // The connection would normally stay open after an HTTP/1.1 request; during a shutdown the
  // answer announces that it ends.
  EXPECT_EQ(reply.Header("connection"), "close");
  EXPECT_TRUE(fresh.ClosedByServer());
  EXPECT_EQ(stopped.wait_for(kGenerous), std::future_status::ready);
}

TEST(ServerTest, ShutdownFinishesALargeAnswerToASlowReader) {
  const size_t kSize = 50 * 1024 * 1024;
  TempDir dir;
  const std::string data = Pattern(kSize);
  dir.Write("big.bin", data);
  ServerContext context = RunServerOnPort(dir.path(), 0);
  const uint16_t port = PortOf(context);

  Client reader(port, 16 * 1024);
  reader.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string raw;
  // Take in a first megabyte, then ask the server to stop.
  ASSERT_TRUE(reader.ReadRaw(raw, 1024 * 1024, 16 * 1024));

  auto stopped = std::async(std::launch::async, [&] { ShutdownServer(context); });
  // The listening socket closes at the start of a shutdown, long before the answer is finished, so
  // a refused connection shows that the stop is under way.
  for (auto end = std::chrono::steady_clock::now() + kGenerous;
       !ConnectionRefused(port) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ConnectionRefused(port));
  // Tens of megabytes are still to come, more than any socket buffers hold.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_TRUE(reader.ReadToEnd(raw, 16 * 1024));
  // Compared piecewise: a failure must not print fifty megabytes.
  const size_t body_start = raw.find("\r\n\r\n") + 4;
  // If the separator is missing, find returns npos, and npos + 4 wraps around to 3, which fails
  // this check.
  ASSERT_GT(body_start, 4u);
  const std::string head = raw.substr(0, body_start);
  EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nTransfer-Encoding: chunked\r\n"));
  // One chunk for the whole file: 50 * 1024 * 1024 = 52428800 = 0x3200000.
  const std::string framed = "3200000\r\n" + data + "\r\n0\r\n\r\n";
  EXPECT_EQ(raw.size() - body_start, framed.size());
  EXPECT_TRUE(raw.compare(body_start, std::string::npos, framed) == 0);
  EXPECT_EQ(stopped.wait_for(kGenerous), std::future_status::ready);
}

TEST(ServerDeathTest, EmptyDirectoryPanics) {
  // This style starts the test program anew for the child instead of only forking, which matters
  // when other threads may be running in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, which must end with code 2 and print both the log line
  // and the panic to stderr.
  EXPECT_EXIT(RunServerOnPort("", 0), testing::ExitedWithCode(2),
              "invalid server directory\npanic: invalid server directory");
}

TEST(Server, TakenPortIsReportedToTheCaller) {
  asio::io_context io;
  // The system picks a free port and `holder` keeps it for the whole test, so the server's bind
  // fails without relying on a fixed port number.
  tcp::acceptor holder(io, tcp::endpoint(tcp::v4(), 0));
  const uint16_t taken = holder.local_endpoint().port();
  TempDir dir;
  ServerContext context = RunServerOnPort(dir.path(), taken);
  // Starts at 1 so that the 0 expected below must have been written by WaitUntilListening.
  uint16_t port = 1;
  EXPECT_THAT(WaitUntilListening(context, &port),
              FailsWith("ListenAndServe(): listen tcp :" + std::to_string(taken) + ": bind: "));
  EXPECT_EQ(port, 0);
  // The failed start has already stopped the server; a shutdown after that must still return.
  ShutdownServer(context);
}

}  // namespace
}  // namespace server
