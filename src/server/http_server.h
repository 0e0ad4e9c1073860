#pragma once

// The server's machinery on Boost.Asio: the listening socket, the threads
// that run it, and the set of open connections. Only server.cpp and
// connection.cpp see it.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "server/handler.h"
#include "server/limits.h"

namespace server {

class Connection;

class HttpServer {
 public:
  HttpServer(ServerConfiguration config, uint16_t port, const ServerLimits& limits);
  // Stops abruptly (without waiting for requests) if the task still runs.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts the server task on a thread of its own.
  void Start();
  // Waits until the socket is open and gives its port; the failure to open
  // it, or port 0 when the server was shut down first.
  base::Status WaitUntilListening(uint16_t* port);
  // Closes the listener and idle connections, and returns once no connection
  // is left.
  void Shutdown();
  // Waits for the server task to end.
  void WaitForTask();

  const ServerConfiguration& config() const { return config_; }
  const ServerLimits& limits() const { return limits_; }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  void Forget(Connection* connection);

 private:
  enum class Phase { kStarting, kListening, kStopped };

  void RunTask();
  // Opens, binds and listens; a failure reads "listen tcp :<port>: <step>: <reason>".
  base::Status Listen();
  // Whether another connection may be accepted; records when not, so that
  // the next one to leave calls Accept again.
  bool HasRoom();
  // Runs on the acceptor's strand, like everything that touches the acceptor.
  void Accept();
  void OnAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  // With every slot taken: asks the connection that has waited longest for a
  // request to close, or when none waits for one, the one whose request
  // began longest ago.
  void EvictLongestWaiting();
  // Under connections_mutex_: the connection to ask to leave, from `address`
  // alone when given; none when every candidate is leaving already. The one
  // chosen counts against its address no more.
  std::shared_ptr<Connection> ChooseToLeave(const boost::asio::ip::address* address);
  // Asks every connection to close if it is idle; true when none is left.
  bool CloseIdleConnections();

  const ServerConfiguration config_;
  const ServerLimits limits_;
  const uint16_t requested_port_;

  std::mutex phase_mutex_;
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::kStarting;
  bool stop_requested_ = false;
  uint16_t port_ = 0;
  base::Status listen_failure_;  // why the task stopped before listening

  // Declared before the io_context: pending handlers that hold connections
  // are destroyed with it, and each connection then leaves this set.
  std::mutex connections_mutex_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
  // Open connections per client address; an address leaves with its last.
  std::map<boost::asio::ip::address, int> per_address_;
  // Asked to leave and not gone yet.
  std::unordered_set<Connection*> leaving_;
  // Set while accepting waits for a free slot; the next connection to leave
  // resumes it.
  bool waiting_for_room_ = false;
  std::atomic<bool> stopping_{false};

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  std::chrono::milliseconds accept_backoff_{0};
  bool accept_pending_ = false;
  std::thread task_;
};

}  // namespace server
