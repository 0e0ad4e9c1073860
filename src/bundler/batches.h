#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "bundler/backend.h"
#include "bundler/isolation.h"

namespace bundler {

// How many sources one bundler run takes at most, in either pass. The
// bundler holds every output of a run in memory until the run ends (the
// configuration run with its maps too), so its peak grows with the sources
// of a run; in runs of this size it stays flat whatever the project's size,
// and takes no longer (bench/RESULTS.md has the figures this was chosen
// from). A project of up to this many sources is bundled in one run.
inline constexpr size_t kScriptBatchSize = 100;

// The places of the sources a pass runs the bundler over (`to_run`), cut
// into runs of at most `batch_size`, in order. With nothing to run, one
// empty run, as a project without sources always made; but none when
// `carried_any`: every source the pass would run was carried from the
// previous build.
std::vector<std::vector<size_t>> Batches(const std::vector<size_t>& to_run, bool carried_any,
                                         size_t batch_size = kScriptBatchSize);

struct BatchedRuns {
  // Every batch's errors, in the order one run over all of them would give.
  std::vector<BundlerError> errors;
  // The bundler could not make a run: the runs ended there, and `errors`
  // holds its one text alone.
  bool bundler_failed = false;
  // The bundler's texts for the batches it was lost in while they were
  // narrowed down, and the first of those failures.
  std::vector<std::string> lost;
  base::Status first_lost;
};

// Runs the batches one after another, each narrowed down when it fails (see
// RunIsolated), over the request `request` makes for a batch's places, and
// hands each run's outcome to `take` with the batch. Ends at a bundler that
// can't run (that batch is not taken), and with `stop_when_lost` after the
// first batch the bundler was lost in.
BatchedRuns RunBatches(Backend& backend, const std::vector<std::vector<size_t>>& batches,
                       const std::function<RunRequest(const std::vector<size_t>&)>& request,
                       const std::function<void(const std::vector<size_t>&, IsolatedBatch&)>& take,
                       bool stop_when_lost);

}  // namespace bundler
