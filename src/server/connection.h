#pragma once

// One client connection: reads requests one after another, routes each, and
// writes its answer. Everything it does runs on its own strand.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "server/answer.h"
#include "server/discard_body.h"

namespace server {

class HttpServer;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection accepted this long ago that has sent no request yet counts
  // as idle when the server stops.
  static constexpr std::chrono::seconds kNewConnectionGrace{5};

  Connection(boost::asio::ip::tcp::socket socket, HttpServer& server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }
  // Posted by a stopping server: closes the connection unless a request is
  // being read in full, handled or answered.
  void CloseIfIdle();

 private:
  enum class State { kNew, kActive, kIdle };

  void ReadRequest();
  void OnHeader(boost::system::error_code ec, std::size_t);
  void ReadBody();
  void OnBody(boost::system::error_code ec, std::size_t);
  void OnReadError(boost::system::error_code ec);
  void Respond();
  void SendError(int status);
  void Send(Answer answer, const Exchange& exchange);
  void OnWritten(boost::system::error_code ec, bool close);
  void Close();

  boost::asio::ip::tcp::socket socket_;
  HttpServer& server_;
  const std::chrono::steady_clock::time_point accepted_;
  State state_ = State::kNew;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<DiscardBody>> parser_;
  std::string head_;
  std::string body_;
  std::string trailer_;
};

}  // namespace server
