#include "server/connection.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <ctime>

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

bool IsParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, HttpServer& server)
    : socket_(std::move(socket)), server_(server), accepted_(std::chrono::steady_clock::now()) {}

Connection::~Connection() { server_.Forget(this); }

void Connection::Start() {
  asio::dispatch(socket_.get_executor(),
                 beast::bind_front_handler(&Connection::ReadRequest, shared_from_this()));
}

void Connection::CloseIfIdle() {
  if (!socket_.is_open()) return;
  const bool idle = state_ == State::kIdle ||
                    (state_ == State::kNew &&
                     std::chrono::steady_clock::now() - accepted_ >= kNewConnectionGrace);
  if (idle) Close();
}

void Connection::ReadRequest() {
  parser_.emplace();
  parser_->body_limit(boost::none);
  http::async_read_header(socket_, buffer_, *parser_,
                          beast::bind_front_handler(&Connection::OnHeader, shared_from_this()));
}

void Connection::OnHeader(error_code ec, std::size_t) {
  if (ec) return OnReadError(ec);
  state_ = State::kActive;
  const unsigned version = parser_->get().version();
  if (version < 10 || version >= 20) return SendError(505);
  if (parser_->is_done()) return Respond();
  const auto& request = parser_->get();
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
  http::async_read(socket_, buffer_, *parser_,
                   beast::bind_front_handler(&Connection::OnBody, shared_from_this()));
}

void Connection::OnBody(error_code ec, std::size_t) {
  if (ec) return OnReadError(ec);
  Respond();
}

void Connection::OnReadError(error_code ec) {
  if (ec == http::error::header_limit) return SendError(431);
  if (IsParseError(ec)) return SendError(400);
  Close();  // the peer went away, or the server closed an idle connection
}

void Connection::Respond() {
  const auto& request = parser_->get();
  const http::verb method = request.method();
  Exchange exchange;
  exchange.version = request.version() >= 11 ? 11 : 10;
  exchange.head = method == http::verb::head;
  exchange.keep_alive = request.keep_alive();
  exchange.must_close = server_.stopping();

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
  state_ = State::kActive;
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
  std::array<asio::const_buffer, 3> buffers = {
      asio::buffer(head_),
      framed.send_body ? asio::buffer(body_) : asio::const_buffer(),
      asio::buffer(trailer_),
  };
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), close = framed.close](error_code ec, std::size_t) {
                      self->OnWritten(ec, close);
                    });
}

void Connection::OnWritten(error_code ec, bool close) {
  body_ = std::string();
  if (ec || close || server_.stopping()) return Close();
  state_ = State::kIdle;
  ReadRequest();
}

void Connection::Close() {
  if (!socket_.is_open()) return;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace server
