#include "server/connection.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "server/handler.h"
#include "server/http_server.h"
#include "server/router.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// What one read takes while waiting for a request.
constexpr size_t kReadSize = 8192;
// Each sendfile call moves at most this much (the kernel copies from the page
// cache: no memory of ours holds it); a connection gives up its thread to
// others after kFileTurn bytes even when its client keeps up.
constexpr size_t kFilePiece = 1024 * 1024;
constexpr uint64_t kFileTurn = 4 * 1024 * 1024;
// A connection that ends after its answer shuts its sending side and reads
// what the client still sends for this long (and no more than the server
// discards of a body) before it closes: closing a socket with unread bytes
// resets the connection, which can drop the answer before the client reads
// it.
constexpr std::chrono::milliseconds kLingerTime{500};

bool IsParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

int64_t SteadyTicks() {
  // Never 0, which means "not waiting".
  return std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

bool IsUnreservedOrSubDelim(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A reg-name or IPv4 address (RFC 3986 §3.2.2): unreserved characters,
// percent-encoded octets and sub-delims.
bool IsRegName(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !IsHexDigit(name[i + 1]) || !IsHexDigit(name[i + 2]))
        return false;
      i += 2;
    } else if (!IsUnreservedOrSubDelim(name[i])) {
      return false;
    }
  }
  return true;
}

// Host = uri-host [ ":" port ] (RFC 9110 §7.2, RFC 3986 §3.2.2 and §3.2.3).
// An empty value is allowed: a target without an authority sends one.
bool IsValidHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    // IP-literal: an IPv6 address or IPvFuture between brackets.
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (c != ':' && !IsUnreservedOrSubDelim(c)) return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const size_t colon = host.find(':');
    if (!IsRegName(host.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
  }
  return std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The status for a request whose Host or framing this server refuses; 0 when
// it is fine.
int RefusedRequestStatus(const http::request<DiscardBody>& request) {
  // RFC 9112 §3.2: a request without a Host in HTTP/1.1, with more than one,
  // or with an invalid one is answered 400, so that every server on the path
  // agrees on the target.
  const size_t hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return 400;
  if (hosts == 1 && !IsValidHost(request[http::field::host])) return 400;
  bool coded = false;
  bool unknown = false;
  int chunked = 0;
  bool chunked_last = false;
  auto [first, last] = request.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    coded = true;
    for (const auto& coding : http::token_list(field->value())) {
      chunked_last = beast::iequals(coding, "chunked");
      if (chunked_last) {
        ++chunked;
      } else {
        unknown = true;
      }
    }
  }
  if (!coded) return 0;
  // RFC 9112 §6.3: with chunked not the final coding the body's length
  // cannot be known: 400, and the connection is closed (as every refusal
  // here closes it). §7.1: chunked is applied once at most. An empty list
  // names no final coding either.
  if (!chunked_last || chunked != 1) return 400;
  // RFC 9112 §6.1: a coding the server does not understand is answered 501.
  if (unknown) return 501;
  return 0;
}

// RFC 9110 §15.5.15: a request target longer than the server will read is
// answered 414; other headers past the limit get 431 (RFC 6585 §5). The
// parser records the target once the request line is whole: without one,
// the request line alone went past the limit.
int HeaderLimitStatus(const http::request_parser<DiscardBody>& parser) {
  return parser.get().target().empty() ? 414 : 431;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, HttpServer& server, asio::ip::address address)
    : socket_(std::move(socket)),
      server_(server),
      address_(std::move(address)),
      accepted_(std::chrono::steady_clock::now()),
      deadline_(socket_.get_executor()),
      waiting_since_(SteadyTicks()) {}

Connection::~Connection() { server_.Forget(this); }

void Connection::Start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    // sendfile must not block the thread when the client's window is full.
    error_code ec;
    self->socket_.native_non_blocking(true, ec);
    if (ec) return self->Close();
    self->header_clock_running_ = true;
    self->SetDeadline(self->server_.limits().header_timeout);
    self->WaitForRequest();
  });
}

void Connection::CloseIfIdle() {
  if (!socket_.is_open()) return;
  const bool idle = state_ == State::kIdle || state_ == State::kLingering ||
                    (state_ == State::kNew &&
                     std::chrono::steady_clock::now() - accepted_ >= kNewConnectionGrace);
  if (idle) Close();
}

void Connection::CloseToMakeRoom() { Close(); }

void Connection::LeaveForNewcomer() {
  if (!socket_.is_open()) return;
  const auto now = std::chrono::steady_clock::now();
  const auto grace = server_.limits().leave_grace;
  const int64_t idle_since = waiting_since_.load(std::memory_order_relaxed);
  const bool long_idle = state_ == State::kIdle && idle_since != 0 &&
                         now - std::chrono::steady_clock::time_point(
                                   std::chrono::steady_clock::duration(idle_since)) >=
                             grace;
  if (state_ == State::kLingering || long_idle) return Close();
  if (leave_by_) return;
  leave_by_ = now + grace;
  // The running deadline may be later: a wait for a request, a write.
  if (deadline_.expiry() > *leave_by_) SetDeadline(*leave_by_ - now);
}

void Connection::WaitForRequest() {
  if (buffer_.size() > 0) StartHeaderClock();
  if (SkipEmptyLines() && buffer_.size() > 0) return ReadHeader();
  socket_.async_read_some(buffer_.prepare(kReadSize),
                          beast::bind_front_handler(&Connection::OnWaitRead, shared_from_this()));
}

void Connection::OnWaitRead(error_code ec, std::size_t bytes) {
  if (ec) return Close();  // the peer went away, or a deadline passed
  buffer_.commit(bytes);
  WaitForRequest();
}

bool Connection::SkipEmptyLines() {
  const auto* data = static_cast<const char*>(buffer_.data().data());
  const size_t size = buffer_.size();
  size_t skip = 0;
  bool complete = true;
  while (skip < size) {
    if (data[skip] == '\n') {
      ++skip;
    } else if (data[skip] == '\r' && skip + 1 < size && data[skip + 1] == '\n') {
      skip += 2;
    } else {
      complete = !(data[skip] == '\r' && skip + 1 == size);
      break;
    }
  }
  buffer_.consume(skip);
  return complete;
}

void Connection::StartHeaderClock() {
  if (header_clock_running_) return;
  header_clock_running_ = true;
  SetDeadline(server_.limits().header_timeout);
}

void Connection::ReadHeader() {
  parser_.emplace();
  parser_->body_limit(boost::none);
  http::async_read_header(socket_, buffer_, *parser_,
                          beast::bind_front_handler(&Connection::OnHeader, shared_from_this()));
}

void Connection::BeginRequest() {
  state_ = State::kActive;
  waiting_since_.store(0, std::memory_order_relaxed);
  request_since_.store(SteadyTicks(), std::memory_order_relaxed);
  body_read_ = 0;
  body_unread_ = false;
}

void Connection::OnHeader(error_code ec, std::size_t) {
  if (ec) return OnReadError(ec);
  BeginRequest();
  // A body that stops coming holds the connection no longer than a stalled
  // write would.
  SetDeadline(server_.limits().stall_timeout);
  const auto& request = parser_->get();
  const unsigned version = request.version();
  if (version < 10 || version >= 20) return SendError(505);
  if (int status = RefusedRequestStatus(request)) return SendError(status);
  if (parser_->is_done()) return Respond();
  // A long body is not read at all (nor asked for with 100 Continue): the
  // answer goes out at once and the connection ends with it.
  if (const auto length = parser_->content_length();
      length && *length > server_.limits().max_discarded_body) {
    body_unread_ = true;
    return Respond();
  }
  if (version >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code write_ec, std::size_t) {
                        if (write_ec) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  http::async_read_some(socket_, buffer_, *parser_,
                        beast::bind_front_handler(&Connection::OnBody, shared_from_this()));
}

void Connection::OnBody(error_code ec, std::size_t bytes) {
  if (ec) return OnReadError(ec);
  body_read_ += bytes;
  if (parser_->is_done()) return Respond();
  // A chunked body turns out long: the rest stays unread.
  if (body_read_ > server_.limits().max_discarded_body) {
    body_unread_ = true;
    return Respond();
  }
  SetDeadline(server_.limits().stall_timeout);
  ReadBody();
}

void Connection::OnReadError(error_code ec) {
  if (ec == http::error::header_limit) return SendError(HeaderLimitStatus(*parser_));
  if (IsParseError(ec)) return SendError(400);
  Close();  // the peer went away, a deadline passed, or the server closed an idle connection
}

void Connection::Respond() {
  const auto& request = parser_->get();
  const http::verb method = request.method();
  Exchange exchange;
  exchange.version = request.version() >= 11 ? 11 : 10;
  exchange.head = method == http::verb::head;
  exchange.keep_alive = request.keep_alive() && !leave_by_;
  exchange.must_close = server_.stopping() || body_unread_;

  Route route = RouteRequest(request.target());
  Answer answer;
  switch (route.kind) {
    case Route::Kind::kBadRequest:
      answer.status = 400;
      if (request.target() != "*") {
        answer.content_type = "text/plain; charset=utf-8";
        answer.body = "400 Bad Request\n";
      }
      exchange.must_close = true;
      break;
    case Route::Kind::kRedirect:
      answer.status = 301;
      answer.location = route.location;
      if (method == http::verb::get || method == http::verb::head) {
        answer.content_type = "text/html; charset=utf-8";
        answer.body = RedirectBody(route.location);
      }
      break;
    case Route::Kind::kHandle:
      answer = HandleRequest(server_.config(), request.method_string(), route.path);
      break;
  }
  Send(std::move(answer), exchange);
}

void Connection::SendError(int status) {
  BeginRequest();
  Answer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body = std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\n";
  Exchange exchange;
  exchange.keep_alive = false;
  exchange.must_close = true;
  Send(std::move(answer), exchange);
}

void Connection::Send(Answer answer, const Exchange& exchange) {
  FramedAnswer framed = FrameAnswer(answer, exchange, std::time(nullptr));
  head_ = std::move(framed.head);
  trailer_ = std::move(framed.trailer);
  body_ = std::move(answer.body);
  close_after_ = framed.close;
  file_.reset();
  file_left_ = 0;
  if (framed.send_body && answer.file_size > 0) {
    file_ = std::move(answer.file);
    file_left_ = answer.file_size;
    file_offset_ = static_cast<int64_t>(body_.size());
  }
  out_ = {
      asio::buffer(head_),
      framed.send_body ? asio::buffer(body_) : asio::const_buffer(),
      file_left_ > 0 ? asio::const_buffer() : asio::buffer(trailer_),
  };
  WriteOut();
}

void Connection::WriteOut() {
  if (asio::buffer_size(out_) == 0) {
    if (file_left_ > 0) return SendFile();
    return OnAnswered();
  }
  // Every write that completes has moved bytes: the clock starts over.
  SetDeadline(server_.limits().stall_timeout);
  socket_.async_write_some(out_,
                           beast::bind_front_handler(&Connection::OnWriteSome, shared_from_this()));
}

void Connection::OnWriteSome(error_code ec, std::size_t bytes) {
  if (ec) return Close();
  for (asio::const_buffer& piece : out_) {
    const size_t taken = std::min(bytes, piece.size());
    piece += taken;
    bytes -= taken;
  }
  WriteOut();
}

void Connection::SendFile() {
  uint64_t sent = 0;
  while (file_left_ > 0 && sent < kFileTurn) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(file_left_, kFilePiece));
    const ssize_t n = ::sendfile(socket_.native_handle(), file_.get(), &file_offset_, want);
    if (n > 0) {
      file_left_ -= static_cast<uint64_t>(n);
      sent += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The file ended before the length the head announced (it shrank while
    // it was sent), or could not be read. Nothing can stand in for the
    // missing bytes: closing without the end of the answer is how the client
    // learns it is incomplete.
    return Close();
  }
  if (file_left_ == 0) {
    file_.reset();
    out_ = {asio::buffer(trailer_), asio::const_buffer(), asio::const_buffer()};
    return WriteOut();
  }
  if (sent > 0) SetDeadline(server_.limits().stall_timeout);
  // Waits until the client has room again; when it already has, other
  // connections on this thread get their turn first.
  socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
    if (ec) return self->Close();
    self->SendFile();
  });
}

void Connection::OnAnswered() {
  body_ = std::string();
  if (server_.stopping()) return Close();
  if (close_after_) return Linger();
  state_ = State::kIdle;
  request_since_.store(0, std::memory_order_relaxed);
  header_clock_running_ = false;
  waiting_since_.store(SteadyTicks(), std::memory_order_relaxed);
  SetDeadline(server_.limits().idle_timeout);
  WaitForRequest();
}

void Connection::Linger() {
  state_ = State::kLingering;
  request_since_.store(0, std::memory_order_relaxed);
  waiting_since_.store(SteadyTicks(), std::memory_order_relaxed);
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return Close();
  lingered_ = 0;
  buffer_.clear();
  SetDeadline(kLingerTime);
  socket_.async_read_some(buffer_.prepare(kReadSize),
                          beast::bind_front_handler(&Connection::OnLingerRead, shared_from_this()));
}

void Connection::OnLingerRead(error_code ec, std::size_t bytes) {
  lingered_ += bytes;
  // The client's end, the deadline, or more than a discarded body's worth.
  if (ec || lingered_ > server_.limits().max_discarded_body) return Close();
  socket_.async_read_some(buffer_.prepare(kReadSize),
                          beast::bind_front_handler(&Connection::OnLingerRead, shared_from_this()));
}

void Connection::SetDeadline(std::chrono::steady_clock::duration duration) {
  if (leave_by_) {
    duration = std::min(duration, *leave_by_ - std::chrono::steady_clock::now());
  }
  deadline_.expires_after(duration);
  // A weak reference: a pending deadline must not keep a finished
  // connection, and its slot, alive.
  deadline_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (std::shared_ptr<Connection> self = weak.lock()) self->OnDeadline();
  });
}

void Connection::OnDeadline() {
  // Moved on since this wait began: a later deadline is pending.
  if (deadline_.expiry() > std::chrono::steady_clock::now()) return;
  Close();
}

void Connection::Close() {
  waiting_since_.store(0, std::memory_order_relaxed);
  request_since_.store(0, std::memory_order_relaxed);
  deadline_.cancel();
  file_.reset();
  if (!socket_.is_open()) return;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
  closed_.store(true, std::memory_order_release);
}

}  // namespace server
