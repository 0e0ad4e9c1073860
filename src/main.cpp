#include <string_view>

#include "cmd/root.h"
#include "js/config_worker.h"

int main(int argc, char** argv) {
  // The configuration worker the program starts for itself, before anything
  // reads the command line.
  if (argc == 2 && argv[1] == js::kConfigWorkerArgument) return js::RunConfigWorker();
  return cmd::Execute(argc, argv);
}
