#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cmd {

// The serve action, run by the command tree with the `serve` command; when it
// returns the program ends with status 0. Every build, the initial one and
// each rebuild, is bundler::Bundle with the `cwd` and `folder` options of
// `serve`, on the thread that asks for it. A failed build does not end it.
// When it returns, main returns and static objects are destroyed; threads that
// are still running at that point must not touch them (or end the process with
// base::Exit(0) instead of returning).
void Serve(const cli::Command& command, const std::vector<std::string>& args);

}  // namespace cmd
