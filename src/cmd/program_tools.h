#pragma once

#include "bundler/build_tools.h"
#include "bundler/bundle.h"
#include "bundler/config_result.h"
#include "js/config.h"

namespace cmd {

// The program's own build tools: the esbuild service shipped beside the
// program, the process's one interpreter, and a reporter that writes log
// lines to standard error and numbered lines to standard output.
bundler::BuildTools ProgramBuildTools();

// The interpreter's answer as a build takes it: the same fields, in the
// bundler's own type.
bundler::ConfigResult FromInterpreter(js::ConfigResult result);

// What a build's end means for the program when nothing else is decided: a
// build that could not start (kFatal, kBundlerUnusable) ends the program
// with its line and status 1. Returns whether the build was clean.
bool EndIfFatal(const bundler::BundleResult& result);

}  // namespace cmd
