#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A connection to a port on the loopback address (-1 on failure). Reads from
// it give up after a minute, so a server that never answers fails a test
// rather than hangs it. `receive_buffer`, when positive, shrinks the socket's
// receive buffer, for a client that reads slowly.
int ConnectToPort(uint16_t port, int receive_buffer = 0);

// One HTTP/1.0 GET on a fresh connection; the whole answer, or nothing when
// no one listens.
std::string HttpGet(uint16_t port, const std::string& path);

}  // namespace testsupport
