/*
 * Fills in the global serve command: its texts, the Serve action and the build options, with
 * `working_dir` passed along.
 */
#include "cmd/serve.h"

#include "cmd/bundle.h"
#include "cmd/serve_loop.h"

namespace cmd {

cli::Command serve_cmd;

void InitServeCmd(const std::string& working_dir) {
  serve_cmd.use = "serve";
  serve_cmd.short_description = "A brief description of your command";
  serve_cmd.long_description = kCommandLongDescription;
  serve_cmd.action = Serve;
  AddBuildOptions(serve_cmd, working_dir);
}

}  // namespace cmd
