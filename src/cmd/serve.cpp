#include "cmd/serve.h"

#include "cmd/bundle.h"
#include "cmd/serve_loop.h"

namespace cmd {

cli::Command serveCmd;

void InitServeCmd(const std::string& working_dir) {
  serveCmd.use = "serve";
  serveCmd.short_description = "A brief description of your command";
  serveCmd.long_description = kCommandLongDescription;
  serveCmd.action = Serve;
  AddBuildOptions(serveCmd, working_dir);
}

}  // namespace cmd
