// Clients that try to take every slot of the server, each in its own way,
// while another client, on another loopback address, must still be answered
// within a second.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "process.h"
#include "server/server.h"
#include "status_matchers.h"

namespace server {
namespace {

// Clients these tests drop leave the server writing to a reset connection.
const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();

using Clock = std::chrono::steady_clock;
using testsupport::TempDir;

// What a server no client can starve promises: a newcomer is answered within a
// second, whatever the other clients do.
constexpr auto kAnswerBound = std::chrono::seconds(1);
constexpr int kAttackConnections = 300;

// The port of a server started on port 0, once it listens (or 0 once it was
// shut down first); a server that failed to listen fails the test.
uint16_t PortOf(ServerContext& context) {
  uint16_t port = 0;
  EXPECT_THAT(WaitUntilListening(context, &port), testsupport::IsOk());
  return port;
}

// A connection from `from` (a loopback address) to the server; an invalid
// descriptor when it cannot be made. `receive_buffer`, when positive, makes
// a reader that takes little at a time.
base::UniqueFd ConnectFrom(const char* from, uint16_t port, int receive_buffer = 0) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    return base::UniqueFd();
  }
  return fd;
}

// Sends without waiting: an attacker never blocks on a full socket.
void SendSome(int fd, const std::string& data) {
  (void)::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A GET from 127.0.0.2 on a fresh connection, answered in full (the whole
// small file) within kAnswerBound of its connect.
testing::AssertionResult AnsweredInTime(uint16_t port) {
  const auto start = Clock::now();
  const auto end = start + kAnswerBound;
  base::UniqueFd fd = ConnectFrom("127.0.0.2", port);
  if (!fd) return testing::AssertionFailure() << "could not connect";
  SendSome(fd.get(), "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string reply;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
      return testing::AssertionFailure() << "no whole answer within 1 s; got: " << reply;
    }
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    reply.append(chunk, static_cast<size_t>(n));
  }
  if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || reply.substr(reply.size() - 3) != "\r\na") {
    return testing::AssertionFailure() << "unexpected answer: " << reply;
  }
  return testing::AssertionSuccess();
}

struct Attack {
  const char* name;
  // What each connection sends first, and then now and then.
  std::string opening;
  std::string trickle;
  int receive_buffer = 0;  // a reader that reads nothing: a small buffer fills soon
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class CrowdingTest : public testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    dir_.Write("a.txt", "a");
    // Far more than the socket buffers of a connection hold.
    dir_.Write("big.bin", std::string(16 * 1024 * 1024, 'b'));
  }
  TempDir dir_;
};

// Hundreds of connections from one address, holding on however they can:
// the per-address cap leaves the other slots to everyone else.
TEST_P(CrowdingTest, ANewClientIsAnsweredWhileOneAddressHoldsOn) {
  const Attack& attack = GetParam();
  ServerContext context = RunServerOnPort(dir_.path(), 0);
  const uint16_t port = PortOf(context);
  std::vector<base::UniqueFd> attackers;
  for (int i = 0; i < kAttackConnections; ++i) {
    base::UniqueFd fd = ConnectFrom("127.0.0.1", port, attack.receive_buffer);
    ASSERT_TRUE(fd) << i;
    SendSome(fd.get(), attack.opening);
    attackers.push_back(std::move(fd));
  }
  // Throughout the attack: between rounds of trickling.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(AnsweredInTime(port)) << attack.name << ", round " << round;
    for (base::UniqueFd& fd : attackers) SendSome(fd.get(), attack.trickle);
  }
  attackers.clear();
  ShutdownServer(context);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, CrowdingTest,
    testing::Values(
        Attack{"slow_body",
               "POST /versioning.json HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nb",
               "b"},
        Attack{"slow_short_body",
               "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nb", "b"},
        Attack{"slow_chunked_body",
               "POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n",
               "1\r\nb\r\n"},
        Attack{"slow_read", "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n", "", 4096},
        Attack{"slow_headers", "GET /a.txt HTTP/1.1\r\nHost: x\r\n", "X-A: b\r\n"},
        Attack{"silent_connections", "", ""}),
    [](const testing::TestParamInfo<Attack>& info) { return info.param.name; });

// A long body is never read: its request is answered and its connection
// closed, and a chunked one that turns out long fares the same.
TEST(CrowdingTest, ALongBodyIsAnsweredUnreadAndItsConnectionClosed) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ServerContext context = RunServerOnPort(dir.path(), 0);
  const uint16_t port = PortOf(context);
  const std::string openings[] = {
      "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nb",
      "POST /a.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10000000\r\n\r\n",
      "POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
          std::string("40000\r\n") + std::string(0x40000, 'b') + "\r\n1\r\nb\r\n",
  };
  for (const std::string& opening : openings) {
    base::UniqueFd fd = ConnectFrom("127.0.0.1", port);
    ASSERT_TRUE(fd);
    SendSome(fd.get(), opening);
    std::string reply;
    char chunk[65536];
    for (;;) {
      pollfd p{fd.get(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 60000), 1) << opening.substr(0, 80);
      const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 3), "\r\na") << reply;
  }
  ShutdownServer(context);
}

// A full server, its slots taken by several addresses each within its cap,
// closes a connection that waits on its client to answer a newcomer, even
// when no connection waits for a request.
TEST(CrowdingTest, AFullServerMakesRoomByClosingAConnectionThatWaitsOnItsClient) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("big.bin", std::string(16 * 1024 * 1024, 'b'));
  ServerLimits limits;
  limits.max_connections = 8;
  limits.max_connections_per_address = 4;
  ServerContext context = RunServerOnPort(dir.path(), 0, limits);
  const uint16_t port = PortOf(context);
  std::vector<base::UniqueFd> held;
  for (int i = 0; i < 4; ++i) {
    // A body that trickles, and an answer read slowly.
    base::UniqueFd body = ConnectFrom("127.0.0.3", port);
    ASSERT_TRUE(body);
    SendSome(body.get(), "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nb");
    held.push_back(std::move(body));
    base::UniqueFd reader = ConnectFrom("127.0.0.4", port, 4096);
    ASSERT_TRUE(reader);
    SendSome(reader.get(), "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    held.push_back(std::move(reader));
  }
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(AnsweredInTime(port)) << "round " << round;
  }
  held.clear();
  ShutdownServer(context);
}

}  // namespace
}  // namespace server
