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

// The errors of one run made in several batches, as a single run over all
// the entries gives them. The bundler sorts its messages: those without a
// place first, then by file, line, column and text (the order is stable for
// equal ones). A file that several batches read reports its errors once per
// batch, so exact repeats (same text, same place) are kept once.
std::vector<esbuild::Message> MergeBatchErrors(std::vector<esbuild::Message> errors);

}  // namespace bundler
