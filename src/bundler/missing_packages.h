#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundler/backend.h"

namespace bundler {

// The npm package a bare import path names: the path's first element, or
// its first two for a scoped one ("lodash-es/fp" -> "lodash-es",
// "@scope/pkg/x" -> "@scope/pkg"). Nothing for a relative or absolute path,
// a URL or other scheme, a subpath import ("#x"), a name npm would not take,
// and the modules built into Node.js that no npm package of the same name
// stands in for ("fs", "child_process"): installing one of those mends
// nothing.
std::optional<std::string> ImportedPackage(std::string_view path);

// The lines that tell an author how to mend a run that could not resolve
// npm packages, each package named once:
// - the packages the Buffer shim imports (base64-js, ieee754): the bundler
//   places that error in the generated shims.js, which points nowhere
//   useful, so the line says who needs them;
// - any other package a bare import names (ImportedPackage), all in one line
//   with the command that installs them.
// Packages in `hinted` are left out, and the ones named are added to it, so
// that a build's two runs name each package once.
std::vector<std::string> MissingPackagesHints(const std::vector<BundlerError>& errors,
                                              std::vector<std::string>* hinted);

}  // namespace bundler
