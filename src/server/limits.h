#pragma once

#include <chrono>
#include <cstdint>

namespace server {

// How much the server lets clients hold. The defaults are what `serve` runs
// with; tests pass short times so they need not wait for the real ones.
struct ServerLimits {
  // Open connections at most; lowered further while the process may open too
  // few descriptors for that many (see MaxConnectionsFor). When every slot
  // is taken, newcomers wait in the listening socket's backlog, and a
  // connection that waits on its client is closed to make room: first the
  // one that has waited longest for a request, else the one whose request
  // began longest ago (its body still coming, or its answer read slowly).
  int max_connections = 256;
  // Open connections from one client address at most (IPv4 addresses
  // mapped into IPv6 count as the IPv4 address). A newcomer past it makes
  // room among that address's own connections, chosen as a full server
  // chooses: one client, however many connections it opens, takes no more
  // slots than this from the others.
  int max_connections_per_address = 32;
  // How long a connection asked to make room for a newcomer from its own
  // address may go on: its client may have sent a request an instant ago,
  // so it leaves with its next answer ("Connection: close"), or when this
  // has passed, or at once when it has been idle for this long already.
  std::chrono::milliseconds leave_grace{std::chrono::seconds(1)};
  // The handler never looks at a request body, yet a connection must read it
  // to reach the next request. A body longer than this (announced, or found
  // while reading a chunked one) is left unread: the request is answered at
  // once and its connection closed after the answer.
  uint64_t max_discarded_body = 256 * 1024;
  // From the accepted connection, or the first byte of a later request, to
  // the end of the request's headers.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // Between the end of one answer and the first byte of the next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // A write (or the read of a request body) that moves no byte for this long
  // ends the connection; ShutdownServer waits no longer for such a client.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
};

// Descriptors kept free for the rest of the program (builds, the watcher,
// the bundler's pipes) when the connection limit is derived from the
// process's descriptor limit.
inline constexpr long kReservedDescriptors = 64;

// `wanted` connections, or fewer when the soft descriptor limit
// `descriptor_limit` (negative: none) cannot hold two descriptors for each of
// them (its socket and the file it sends) besides kReservedDescriptors.
// Never less than one.
int MaxConnectionsFor(int wanted, long descriptor_limit);

}  // namespace server
