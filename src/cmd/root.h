#pragma once

#include "cli/command.h"

namespace cmd {

// The root command, "quillmere-cli". `bundle` and `serve` hang below it once
// Execute has built the tree.
extern cli::Command root_cmd;

// Builds the command tree, reading the working directory once for the `--cwd`
// defaults (a failure to read it ends the program with status 1 before any
// argument is parsed), then runs the tree on the arguments after the program
// name. Returns 0 when a command ran or help was shown; a command-line error
// ends the program with status 1.
int Execute(int argc, char** argv);

}  // namespace cmd
