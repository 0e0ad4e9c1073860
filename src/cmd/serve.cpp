#include "cmd/serve.h"

#include "base/exit.h"
#include "cmd/bundle.h"
#include "cmd/serve_loop.h"

namespace cmd {

cli::Command serve_cmd;

namespace {

// The one place that ends `serve` with status 1: what ended serving is its
// last line. After a stop the action returns, and so does the program.
void ServeAction(const cli::Command& command, const std::vector<std::string>&) {
  if (base::Status served = Serve(command); !served.ok()) base::Fatal(served.message());
}

}  // namespace

void InitServeCmd(const std::string& working_dir) {
  serve_cmd.use = "serve";
  serve_cmd.short_description = "A brief description of your command";
  serve_cmd.long_description = kCommandLongDescription;
  serve_cmd.action = ServeAction;
  AddBuildOptions(serve_cmd, working_dir);
}

}  // namespace cmd
