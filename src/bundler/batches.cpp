/*
 * Slices a pass's source places into consecutive batches, then runs the bundler on one batch at a
 * time, gathering errors and losses while each outcome goes to the caller's callback.
 */
#include "bundler/batches.h"

#include <algorithm>

namespace bundler {

std::vector<std::vector<size_t>> Batches(const std::vector<size_t>& to_run, bool carried_any,
                                         size_t batch_size) {
  std::vector<std::vector<size_t>> batches;
  if (to_run.empty() && carried_any) return batches;
  // The second condition admits an empty list once, giving one empty batch. Five places with
  // batch_size 2 start at 0, 2 and 4; batch_size must be above zero for `first` to advance.
  for (size_t first = 0; first < to_run.size() || batches.empty(); first += batch_size) {
    const size_t last = std::min(to_run.size(), first + batch_size);
    batches.emplace_back(to_run.begin() + static_cast<long>(first),
                         to_run.begin() + static_cast<long>(last));
  }
  return batches;
}

BatchedRuns RunBatches(Backend& backend, const std::vector<std::vector<size_t>>& batches,
                       const std::function<RunRequest(const std::vector<size_t>&)>& request,
                       const std::function<void(const std::vector<size_t>&, IsolatedBatch&)>& take,
                       bool stop_when_lost) {
  BatchedRuns runs;
  for (const std::vector<size_t>& batch : batches) {
    IsolatedBatch run = RunIsolated(backend, request(batch));
    if (run.bundler_failed) {
      // Replaces the errors gathered from earlier batches; returning here also skips the merge.
      runs.errors = std::move(run.errors);
      runs.bundler_failed = true;
      return runs;
    }
    for (BundlerError& error : run.errors) runs.errors.push_back(std::move(error));
    const bool lost = !run.lost.ok();
    if (lost) {
      runs.lost.push_back(run.lost.message());
      if (runs.first_lost.ok()) runs.first_lost = run.lost;
    }
    // The entries of run.errors are already moved from here. A lost batch is still handed over
    // before the loop stops.
    take(batch, run);
    if (lost && stop_when_lost) break;
  }
  // A single run's errors are reported in its own order, as they always were.
  if (batches.size() > 1) runs.errors = backend.MergeRuns(std::move(runs.errors));
  return runs;
}

}  // namespace bundler
