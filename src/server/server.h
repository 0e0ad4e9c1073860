#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "server/handler.h"
#include "server/limits.h"

namespace server {

class HttpServer;

// The port `serve` listens on, on every local address.
inline constexpr uint16_t kServerPort = 8080;

// A running file server, as RunServerOnPort returns it and ShutdownServer takes it.
// `Server` owns the listening socket, the connections and the server task;
// the task's end is what ShutdownServer waits for. A context destroyed
// without ShutdownServer stops its server abruptly, dropping connections, so
// no thread outlives it.
struct ServerContext {
  ServerContext();
  ServerContext(ServerContext&&) noexcept;
  ServerContext& operator=(ServerContext&&) noexcept;
  ~ServerContext();

  std::unique_ptr<HttpServer> server;
};

// Starts serving `directory` on `port` (0 picks a free one) and returns at
// once, before the socket is open: WaitUntilListening tells how that went.
// An empty directory is a programming error: it is logged and ends the
// program by a panic.
ServerContext RunServerOnPort(const std::string& directory, uint16_t port,
                              const ServerLimits& limits = {});

// Waits until the server's socket is open and gives its port. A port that
// cannot be had fails with "ListenAndServe(): listen tcp :<port>: <step>:
// <reason>" (and the server is stopped); a server shut down before it opened
// one gives port 0.
base::Status WaitUntilListening(ServerContext& context, uint16_t* port);

// Stops gracefully: closes the listening socket at once, closes idle
// connections, waits until every request in progress is answered, waits for
// the server task to end, then logs "server: shutdown HTTP server". An answer
// that keeps moving is waited for however long it takes; one whose client
// stopped reading ends after the stall timeout (ServerLimits).
void ShutdownServer(ServerContext& context);

}  // namespace server
