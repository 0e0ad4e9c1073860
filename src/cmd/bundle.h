#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cmd {

// `bundle`: builds the repository once.
extern cli::Command bundle_cmd;

// The placeholder paragraph shown at the top of the help of `bundle` and `serve`.
extern const char* const kCommandLongDescription;

// Declares the options every build reads: `-o/--folder` (the output folder name
// below bundles/, default empty) and `--cwd` (the project's base directory,
// default `working_dir`).
void AddBuildOptions(cli::Command& command, const std::string& working_dir);

// Fills in `bundle_cmd`; the root attaches it.
void InitBundleCmd(const std::string& working_dir);

// The bundle action: one build with the `cwd` and `folder` options of the
// command it is given, reporting through the program's tools. Positional
// arguments are ignored. A build that could not run (bundler::BundleResult's
// fatal line) ends the program at once with that line; one that reported any
// failure ends it with status 1 once it has run to its end.
void BundleAction(const cli::Command& command, const std::vector<std::string>& args);

}  // namespace cmd
