#pragma once

#include <string>
#include <vector>

#include "bundler/backend.h"
#include "bundler/reporter.h"

namespace bundler {

// Reports a bundler run's errors in the run's order: each text as the
// bundler wrote it (one log entry), then, for an error that points into a
// file, the line "bundler:   at FILE:LINE:COLUMN" with the place as the
// bundler's own command line shows it, and the line it points into with a
// caret under the column (see CodeFrame). A run the bundler could not make is
// reported as its one text, marked as ours. Then the hint for the npm
// packages the run could not find (see MissingPackagesHint), leaving out
// those in `hinted`, which the build has named already, and adding the ones
// named now.
void LogBundlerErrors(const Reporter& report, const std::vector<BundlerError>& errors,
                      bool bundler_failed, std::vector<std::string>* hinted = nullptr);

}  // namespace bundler
