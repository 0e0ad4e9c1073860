#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cmd {

// The serve action, run by the command tree with the `serve` command and its
// positional arguments; when it returns the program ends with status 0.
//
// What it has to work with:
//   - command.String("cwd") and command.String("folder"): the base directory and
//     the output folder name given to `serve` (read them once at the start);
//   - BundleAction(command, args) from cmd/bundle.h: one complete build with
//     those same options, on the calling thread. Every build, the initial one
//     and each rebuild, goes through it.
// When it returns, main returns and static objects are destroyed; threads that
// are still running at that point must not touch them (or end the process with
// base::Exit(0) instead of returning).
void Serve(const cli::Command& command, const std::vector<std::string>& args);

}  // namespace cmd
