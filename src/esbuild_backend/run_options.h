#pragma once

#include "bundler/backend.h"
#include "esbuild/client.h"

namespace esbuild_backend {

// A run of the build in esbuild's terms: its entries and the command-line
// style flags that make each run kind.
esbuild::BuildOptions RunOptions(const bundler::RunRequest& request);

}  // namespace esbuild_backend
