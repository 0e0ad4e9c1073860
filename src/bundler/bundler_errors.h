#pragma once

#include <vector>

#include "esbuild/client.h"

namespace bundler {

// Logs a bundler run's errors in the run's order: each text as the bundler
// wrote it (one log entry), then, for an error that points into a file, the
// line "bundler:   at FILE:LINE:COLUMN" with the place as the bundler's own
// command line shows it. A run the service could not answer is logged as the
// client's one text, marked as ours.
void LogBundlerErrors(const esbuild::BuildResult& result);

}  // namespace bundler
