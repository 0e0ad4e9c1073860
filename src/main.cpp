#include <signal.h>

#include <string_view>

#include "cmd/root.h"
#include "js/config_worker.h"

int main(int argc, char** argv) {
  // A write to a pipe or socket whose reader has gone (the bundler or the
  // worker that died, a browser that closed its connection mid-file) fails
  // with EPIPE, for the writer to handle, instead of ending the program. Set
  // here once, before any thread starts; base::Spawn gives children the
  // default back.
  ::signal(SIGPIPE, SIG_IGN);
  // The configuration worker the program starts for itself, before anything
  // reads the command line.
  if (argc == 2 && argv[1] == js::kConfigWorkerArgument) return js::RunConfigWorker();
  return cmd::Execute(argc, argv);
}
