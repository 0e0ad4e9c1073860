#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "bundler/backend.h"
#include "bundler/context.h"

namespace bundler {

// What a build knows about each source (per entry) once both passes are
// done, for the line that names the sources it left out.
struct SourceFates {
  std::vector<base::Status> name_checks;  // refused names are built by neither pass
  std::vector<bool> script_written;       // carried or bundled now
  // The script pass's errors, in the order reported.
  std::vector<BundlerError> script_errors;
  // Why the metadata pass published no metadata for a source (see
  // MetadataPassResult::failures).
  std::vector<std::string> config_failures;
};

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
// name's reason, its script's first place, or its configuration's failure.
// Cut at the line bound. Nothing when every source was published.
std::optional<std::string> NotPublishedLine(const BundleContext& ctx,
                                            const std::vector<SourceEntry>& entries,
                                            const SourceFates& fates);

}  // namespace bundler
