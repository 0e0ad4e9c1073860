// Serves a folder until SIGINT or SIGTERM, then shuts the server down
// gracefully. Used by bench/server/run.sh.
//   server_bench_driver <folder> [port]
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "server/server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: server_bench_driver <folder> [port]\n";
    return 2;
  }
  // As the program's main: a client that reset its connection mid-file is an
  // EPIPE for the server, not our end.
  ::signal(SIGPIPE, SIG_IGN);
  const int port = argc > 2 ? std::atoi(argv[2]) : server::kServerPort;
  // Blocked before the server starts its threads, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  server::ServerContext context = server::RunServerOnPort(argv[1], static_cast<uint16_t>(port));
  uint16_t listening = 0;
  if (base::Status listened = server::WaitUntilListening(context, &listening); !listened.ok()) {
    std::cerr << "server_bench_driver: " << listened.message() << "\n";
    return 1;
  }
  std::cout << "listening on " << listening << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  server::ShutdownServer(context);
  return 0;
}
