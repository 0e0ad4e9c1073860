#pragma once

#include <string>

#include "base/status.h"
#include "bundler/context.h"

namespace bundler {

// True when the cleaned output folder is <base>/bundles itself or lies below it.
bool OutputFolderInsideBundles(const BundleContext& ctx);

// Deletes the output folder (links inside are removed, not followed), creates
// it again one level deep and writes shims.js into it. Fails when the folder
// can't be removed or the folder or file can't be made.
base::Status ResetOutputFolder(const BundleContext& ctx);

}  // namespace bundler
