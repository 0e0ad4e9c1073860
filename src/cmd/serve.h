#pragma once

#include <string>

#include "cli/command.h"

namespace cmd {

// `serve`: builds, serves the output folder and rebuilds on changes. Its action
// runs cmd::Serve (serve_loop.h) and ends the program with what ended it.
extern cli::Command serve_cmd;

// Fills in `serve_cmd` with the same options as `bundle`; the root attaches it.
void InitServeCmd(const std::string& working_dir);

}  // namespace cmd
