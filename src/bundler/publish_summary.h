#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundler/backend.h"
#include "bundler/context.h"
#include "bundler/source_build.h"

namespace bundler {

// Where a failed run puts the failure of the entry at `which`: the place of
// the first error in a file of its own folder; else that of the first one in
// a file of no entry's folder (a shared module, the shim module); else that
// of the first one with a place; else the first error's text. Places are
// relative to `working_dir`, as the run gives them.
std::string FailurePlace(const std::vector<BundlerError>& errors, const std::string& working_dir,
                         const std::vector<SourceEntry>& entries, size_t which);

// The line that ends a build that left sources out of the repository:
// "bundler: N of M sources published; not published: Alpha (src/Alpha/main.ts:3:14), ...",
// each source with what the log showed first of its failure: its refused
// name's reason, its script's first place among `script_errors` (the
// script pass's, in the order reported), or its configuration's failure.
// Cut at the line bound. Nothing when every source was published.
std::optional<std::string> NotPublishedLine(const BundleContext& ctx,
                                            const std::vector<SourceBuild>& sources,
                                            const std::vector<BundlerError>& script_errors);

}  // namespace bundler
