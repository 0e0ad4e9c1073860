#include "server/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <future>
#include <random>

#include "base/exit.h"
#include "base/log.h"
#include "server/connection.h"
#include "server/http_server.h"

namespace server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Threads that run connections. File reads block the thread that makes them,
// so there are always at least two; a development server needs no more than
// a handful.
unsigned ServerThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

long SoftDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

// While every slot is taken and no connection could be asked to leave, look
// again this often.
constexpr std::chrono::milliseconds kFullRetry{100};

// The address a client is counted under: an IPv4 client of the dual-stack
// socket arrives as a mapped IPv6 address.
asio::ip::address ClientAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

int MaxConnectionsFor(int wanted, long descriptor_limit) {
  if (wanted < 1) wanted = 1;
  if (descriptor_limit < 0) return wanted;
  const long room = (descriptor_limit - kReservedDescriptors) / 2;
  return static_cast<int>(std::clamp<long>(room, 1, wanted));
}

HttpServer::HttpServer(ServerConfiguration config, uint16_t port, const ServerLimits& limits)
    : config_(std::move(config)),
      limits_(limits),
      requested_port_(port),
      acceptor_(asio::make_strand(io_)),
      accept_retry_(acceptor_.get_executor()) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(phase_mutex_);
    stop_requested_ = true;
  }
  stopping_.store(true, std::memory_order_release);
  io_.stop();
  if (task_.joinable()) task_.join();
}

void HttpServer::Start() {
  task_ = std::thread([this] { RunTask(); });
}

base::Status HttpServer::Listen() {
  const std::string where = "listen tcp :" + std::to_string(requested_port_) + ": ";
  error_code ec;
  // Every local address: dual-stack IPv6 when the host has it, IPv4 otherwise.
  tcp::endpoint endpoint(asio::ip::address_v6::any(), requested_port_);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
    }
  }
  if (ec) {
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), requested_port_);
    acceptor_.open(endpoint.protocol(), ec);
  }
  if (ec) {
    return base::Status::Error(where + "socket: " + ec.message());
  }
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    return base::Status::Error(where + "bind: " + ec.message());
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return base::Status::Error(where + "listen: " + ec.message());
  }
  port_ = acceptor_.local_endpoint(ec).port();
  return base::OkStatus();
}

void HttpServer::RunTask() {
  base::Log("server: starting HTTP server");
  {
    std::lock_guard<std::mutex> lock(phase_mutex_);
    if (stop_requested_) {
      phase_ = Phase::kStopped;
      phase_changed_.notify_all();
      return;
    }
    if (base::Status listening = Listen(); !listening.ok()) {
      // Handed to whoever waits for the port; the task has nothing to run.
      listen_failure_ =
          base::Status::Error("ListenAndServe(): " + listening.message(), listening.error_number());
      phase_ = Phase::kStopped;
      phase_changed_.notify_all();
      return;
    }
    phase_ = Phase::kListening;
    phase_changed_.notify_all();
  }
  asio::post(acceptor_.get_executor(), [this] { Accept(); });
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < ServerThreadCount(); ++i) workers.emplace_back([this] { io_.run(); });
  io_.run();
  for (std::thread& worker : workers) worker.join();
  std::lock_guard<std::mutex> lock(phase_mutex_);
  phase_ = Phase::kStopped;
  phase_changed_.notify_all();
}

base::Status HttpServer::WaitUntilListening(uint16_t* port) {
  std::unique_lock<std::mutex> lock(phase_mutex_);
  phase_changed_.wait(lock, [this] { return phase_ != Phase::kStarting; });
  *port = phase_ == Phase::kListening ? port_ : 0;
  return listen_failure_;
}

bool HttpServer::HasRoom() {
  std::lock_guard<std::mutex> lock(connections_mutex_);
  // Looked up each time: the limit may be changed while the server runs.
  const auto max_connections =
      static_cast<size_t>(MaxConnectionsFor(limits_.max_connections, SoftDescriptorLimit()));
  waiting_for_room_ = connections_.size() >= max_connections;
  return !waiting_for_room_;
}

void HttpServer::Accept() {
  if (!acceptor_.is_open() || accept_pending_) return;
  const bool full = !HasRoom();
  if (full) {
    // Newcomers stay in the backlog meanwhile, and room is made only for one
    // that is there: a full server with nobody waiting keeps its idle
    // connections. A connection that leaves meanwhile brings Accept back
    // through Forget.
    accept_pending_ = true;
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
      accept_pending_ = false;
      if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
      if (!ec && !HasRoom()) {
        EvictLongestWaiting();
      } else if (!ec) {
        Accept();
        return;
      }
      // Looked at again after a while, in case the connection asked to
      // leave was already on its way out.
      accept_retry_.expires_after(kFullRetry);
      accept_retry_.async_wait([this](const error_code& wait_ec) {
        if (!wait_ec) Accept();
      });
    });
    return;
  }
  accept_pending_ = true;
  acceptor_.async_accept(asio::make_strand(io_), [this](const error_code& ec, tcp::socket socket) {
    accept_pending_ = false;
    OnAccept(ec, std::move(socket));
  });
}

void HttpServer::OnAccept(const error_code& ec, tcp::socket socket) {
  if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory, say: pause before trying again rather
    // than spin, as long as the condition lasts. Out of descriptors (the
    // limit lowered after the start, or other parts of the program holding
    // many), make room as a full server does.
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE) EvictLongestWaiting();
    accept_backoff_ = accept_backoff_.count() == 0
                          ? std::chrono::milliseconds(5)
                          : std::min(accept_backoff_ * 2, std::chrono::milliseconds(1000));
    accept_retry_.expires_after(accept_backoff_);
    accept_retry_.async_wait([this](const error_code& wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  accept_backoff_ = std::chrono::milliseconds(0);
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  error_code peer_ec;
  const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Connection> victim;  // released outside the lock
  if (!peer_ec) {
    const asio::ip::address address = ClientAddress(peer.address());
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (!stopping()) {
      // An address at its cap makes room among its own connections, never
      // among those of others.
      if (per_address_[address] >= std::max(1, limits_.max_connections_per_address)) {
        victim = ChooseToLeave(&address);
      }
      ++per_address_[address];
      connection = std::make_shared<Connection>(std::move(socket), *this, address);
      connections_.emplace(connection.get(), connection);
    }
  }
  if (victim) asio::post(victim->executor(), [victim] { victim->LeaveForNewcomer(); });
  if (connection) {
    connection->Start();
  } else {
    socket.close(ignored);
  }
  Accept();
}

std::shared_ptr<Connection> HttpServer::ChooseToLeave(const asio::ip::address* address) {
  Connection* oldest_waiting = nullptr;
  Connection* oldest_request = nullptr;
  int64_t waiting_since = 0;
  int64_t request_since = 0;
  for (const auto& [raw, weak] : connections_) {
    if (leaving_.count(raw) != 0 || (address != nullptr && raw->address() != *address)) continue;
    if (const int64_t since = raw->waiting_since();
        since != 0 && (oldest_waiting == nullptr || since < waiting_since)) {
      oldest_waiting = raw;
      waiting_since = since;
    }
    if (const int64_t since = raw->request_since();
        since != 0 && (oldest_request == nullptr || since < request_since)) {
      oldest_request = raw;
      request_since = since;
    }
  }
  // One that waits for a request loses nothing it asked for; else a request
  // that has held its slot longest (a body that trickles in, an answer read
  // slowly) gives way.
  Connection* chosen = oldest_waiting != nullptr ? oldest_waiting : oldest_request;
  if (chosen == nullptr) return nullptr;
  // Counted no more: its address may take a newcomer in its place now, and
  // it is not chosen twice.
  leaving_.insert(chosen);
  --per_address_[chosen->address()];
  return connections_[chosen].lock();
}

void HttpServer::EvictLongestWaiting() {
  std::shared_ptr<Connection> victim;  // released outside the lock
  {
    // A connection being destroyed waits in Forget for this lock, so every
    // connection in the set is whole while it is held.
    std::lock_guard<std::mutex> lock(connections_mutex_);
    victim = ChooseToLeave(nullptr);
  }
  if (victim) asio::post(victim->executor(), [victim] { victim->CloseToMakeRoom(); });
}

void HttpServer::Forget(Connection* connection) {
  std::lock_guard<std::mutex> lock(connections_mutex_);
  connections_.erase(connection);
  // One asked to leave was counted off its address then.
  const bool counted = leaving_.erase(connection) == 0;
  if (auto from_address = per_address_.find(connection->address());
      from_address != per_address_.end()) {
    if (counted) --from_address->second;
    if (from_address->second <= 0) per_address_.erase(from_address);
  }
  // Not while stopping: the acceptor is closed then, or being destroyed.
  if (waiting_for_room_ && !stopping()) {
    waiting_for_room_ = false;
    asio::post(acceptor_.get_executor(), [this] { Accept(); });
  }
}

bool HttpServer::CloseIdleConnections() {
  std::vector<std::shared_ptr<Connection>> open;
  // Held here too, and let go only outside the lock: the reference taken may
  // have become a closed connection's last, and its destructor takes the
  // lock to leave the set.
  std::vector<std::shared_ptr<Connection>> closed;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto& [raw, weak] : connections_) {
      // A closed one may outlive its socket only in handlers that will end
      // (or, once the server's threads ran out of work, in nothing that
      // runs): shutdown need not wait for it.
      std::shared_ptr<Connection> connection = weak.lock();
      if (!connection) continue;
      (connection->closed() ? closed : open).push_back(std::move(connection));
    }
  }
  // Outside the lock: the last reference to a connection may be dropped here,
  // and its destructor takes the lock to leave the set.
  for (std::shared_ptr<Connection>& connection : open) {
    // Closed on its own strand, never while one of its handlers runs.
    asio::post(connection->executor(), [connection] { connection->CloseIfIdle(); });
  }
  return open.empty();
}

void HttpServer::Shutdown() {
  bool listening = false;
  {
    std::lock_guard<std::mutex> lock(phase_mutex_);
    stop_requested_ = true;
    listening = phase_ == Phase::kListening;
  }
  {
    // Under the same lock as accepting, so that a connection is either in
    // the set before the first check below or refused.
    std::lock_guard<std::mutex> lock(connections_mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  if (!listening) return;

  std::promise<error_code> closed;
  asio::post(acceptor_.get_executor(), [this, &closed] {
    error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    closed.set_value(ec);
  });
  if (error_code ec = closed.get_future().get()) base::Panic(ec.message());

  // Check again and again until no connection is left: 1 ms first, plus up
  // to a tenth at random, doubling up to half a second.
  std::minstd_rand jitter(std::random_device{}());
  std::chrono::microseconds interval(1000);
  while (!CloseIdleConnections()) {
    auto extra = std::chrono::microseconds(jitter() % (interval.count() / 10 + 1));
    std::this_thread::sleep_for(interval + extra);
    interval = std::min(interval * 2, std::chrono::microseconds(500000));
  }
}

void HttpServer::WaitForTask() {
  if (task_.joinable()) task_.join();
}

ServerContext::ServerContext() = default;
ServerContext::ServerContext(ServerContext&&) noexcept = default;
ServerContext& ServerContext::operator=(ServerContext&&) noexcept = default;
ServerContext::~ServerContext() = default;

ServerContext RunServerOnPort(const std::string& directory, uint16_t port,
                              const ServerLimits& limits) {
  if (directory.empty()) {
    base::Log("invalid server directory");
    base::Panic("invalid server directory");
  }
  ServerContext context;
  context.server = std::make_unique<HttpServer>(ServerConfiguration{directory}, port, limits);
  context.server->Start();
  return context;
}

base::Status WaitUntilListening(ServerContext& context, uint16_t* port) {
  *port = 0;
  return context.server ? context.server->WaitUntilListening(port) : base::OkStatus();
}

void ShutdownServer(ServerContext& context) {
  if (context.server) {
    context.server->Shutdown();
    context.server->WaitForTask();
  }
  base::Log("server: shutdown HTTP server");
}

}  // namespace server
