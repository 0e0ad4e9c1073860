#pragma once

// One client connection: reads requests one after another, routes each, and
// writes its answer. Everything it does runs on its own strand.

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "server/answer.h"
#include "server/discard_body.h"

namespace server {

class HttpServer;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection accepted this long ago that has sent no request yet counts
  // as idle when the server stops.
  static constexpr std::chrono::seconds kNewConnectionGrace{5};

  // `address` is the client's, as the server counts connections per address.
  Connection(boost::asio::ip::tcp::socket socket, HttpServer& server,
             boost::asio::ip::address address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }
  // Posted by a stopping server: closes the connection unless a request is
  // being read in full, handled or answered.
  void CloseIfIdle();
  // Its socket is closed: what is left of it is handlers that will end. Safe
  // from any thread.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Posted by a server out of slots. Run on the connection's strand, it finds
  // the connection waiting on its client (for a request, a body, or room to
  // write), never in the middle of the server's own work: it is closed.
  void CloseToMakeRoom();
  // Posted for a newcomer from the same address when the address is at its
  // cap. Closing a keep-alive connection that looks idle would lose the
  // request its client may have sent a moment ago (a client that asks again
  // at once after each answer is idle only for the instant between), so it
  // is closed at once only when it has been idle for the limits' leave
  // grace or is already ending. Otherwise its next answer says "Connection:
  // close" and ends it, and it leaves when the grace has passed at the
  // latest, whatever it is doing then.
  void LeaveForNewcomer();
  // When the connection began waiting for its next request, in steady-clock
  // ticks; 0 while it has a request in hand or is closed. Read from any thread.
  int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  // When the request in hand began (its first byte), in steady-clock ticks;
  // 0 while there is none. Read from any thread.
  int64_t request_since() const { return request_since_.load(std::memory_order_relaxed); }
  const boost::asio::ip::address& address() const { return address_; }

 private:
  // kLingering: answered, the sending side shut, reading what the client
  // still sends so that closing does not reset the answer away.
  enum class State { kNew, kIdle, kActive, kLingering };

  void WaitForRequest();
  void OnWaitRead(boost::system::error_code ec, std::size_t bytes);
  // Drops the empty lines a client may send before a request line. False
  // when the buffer ends in a carriage return that may start one more.
  bool SkipEmptyLines();
  void StartHeaderClock();
  void ReadHeader();
  void OnHeader(boost::system::error_code ec, std::size_t);
  void ReadBody();
  void OnBody(boost::system::error_code ec, std::size_t);
  void OnReadError(boost::system::error_code ec);
  void Respond();
  void SendError(int status);
  void Send(Answer answer, const Exchange& exchange);
  // Writes what `out_` holds, then the rest of the file, then the trailer.
  void WriteOut();
  void OnWriteSome(boost::system::error_code ec, std::size_t bytes);
  void SendFile();
  void OnAnswered();
  void Linger();
  void OnLingerRead(boost::system::error_code ec, std::size_t bytes);
  void BeginRequest();
  // Closes the connection when `duration` passes before the next call.
  void SetDeadline(std::chrono::steady_clock::duration duration);
  void OnDeadline();
  void Close();

  boost::asio::ip::tcp::socket socket_;
  HttpServer& server_;
  const boost::asio::ip::address address_;
  const std::chrono::steady_clock::time_point accepted_;
  boost::asio::steady_timer deadline_;
  State state_ = State::kNew;
  std::atomic<int64_t> waiting_since_{0};
  std::atomic<int64_t> request_since_{0};
  // Bytes of a chunked body consumed so far (framing included).
  uint64_t body_read_ = 0;
  // The request's body is left unread: its connection ends with the answer.
  bool body_unread_ = false;
  uint64_t lingered_ = 0;
  // The header clock runs from the first byte of a request (from the accept
  // for a new connection); it is not restarted by every byte.
  bool header_clock_running_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<DiscardBody>> parser_;

  // The answer going out: head, body (or the file's first piece), the rest of
  // the file, trailer.
  std::string head_;
  std::string body_;
  std::string trailer_;
  std::array<boost::asio::const_buffer, 3> out_;
  base::UniqueFd file_;
  int64_t file_offset_ = 0;
  uint64_t file_left_ = 0;
  bool close_after_ = false;
  // Set by LeaveForNewcomer: every deadline ends by then, and answers close.
  std::optional<std::chrono::steady_clock::time_point> leave_by_;
  std::atomic<bool> closed_{false};
};

}  // namespace server
