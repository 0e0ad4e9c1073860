#pragma once

#include <vector>

#include "bundler/backend.h"
#include "esbuild/client.h"

namespace esbuild_backend {

// esbuild's messages as the build speaks of them; its locations already
// are what its command line shows.
std::vector<bundler::BundlerError> ToBundlerErrors(std::vector<esbuild::Message> messages);

// The errors of one run made in several batches, as a single run over all
// the entries gives them. esbuild sorts its messages: those without a place
// first, then by file, line, column and text (the order is stable for equal
// ones). A file that several batches read reports its errors once per batch,
// so exact repeats (same text, same place) are kept once.
std::vector<bundler::BundlerError> MergeBatchErrors(std::vector<bundler::BundlerError> errors);

}  // namespace esbuild_backend
