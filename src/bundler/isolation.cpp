/*
 * Runs a batch and, when it fails, runs ever smaller parts of it to save the entries that build.
 * RunIsolated makes the first run and passes its errors to Narrowing, where Narrow picks a split
 * and Run executes each part, going back to Narrow if that part fails. Take stores the outputs of
 * a part without errors. Index lists refer to the original request at every depth, so results land
 * in the right slots of the one shared IsolatedBatch.
 */
#include "bundler/isolation.h"

#include <algorithm>

#include "base/path.h"

namespace bundler {

namespace {

// Holds references only: the backend, the request and the batch must outlive it.
class Narrowing {
 public:
  Narrowing(Backend& backend, const RunRequest& request, IsolatedBatch& batch)
      : backend_(backend), request_(request), batch_(batch) {}

  // The request over `which` alone (indices into its entries).
  RunRequest Part(const std::vector<size_t>& which) const {
    RunRequest part = request_;
    part.entries.clear();
    for (size_t i : which) part.entries.push_back(request_.entries[i]);
    return part;
  }

  // Runs `which` (indices into the request's entries) and takes their
  // outputs; a failed run is narrowed down.
  void Run(const std::vector<size_t>& which) {
    // Once the bundler is lost, the parts still lined up by callers end here, unbuilt.
    if (!batch_.lost.ok()) return;
    RunResult result = backend_.Run(Part(which));
    if (result.bundler_failed) {
      batch_.lost = base::Status::Error(result.errors.empty() ? "the bundler failed"
                                                              : result.errors.front().text);
      return;
    }
    if (result.errors.empty()) {
      Take(which, result);
    } else {
      Narrow(which, result.errors);
    }
  }

  // `k` counts within the part, `i` within the batch: for `which` {0, 1, 3, 4}, the part's output
  // 2 goes to slot 3.
  void Take(const std::vector<size_t>& which, RunResult& result) {
    for (size_t k = 0; k < which.size(); ++k) {
      const size_t i = which[k];
      batch_.built[i] = true;
      if (k < result.outputs.size()) batch_.outputs[i] = std::move(result.outputs[k]);
      if (result.files && result.files->size() == which.size()) {
        batch_.files[i] = std::move((*result.files)[k]);
      }
    }
  }

  // Errors in files outside every entry's folder (a shared helper): one run
  // that leaves those files out tells which entries read them; those fail,
  // the others run again as a group. False when that can't be told.
  bool FindReaders(const std::vector<size_t>& which, const std::vector<BundlerError>& errors) {
    RunRequest probe = Part(which);
    probe.graph = nullptr;
    for (const BundlerError& error : errors) {
      if (!error.location) continue;
      const std::string file = base::JoinPath({request_.working_dir, error.location->file});
      // Every output reads the injected module, so leaving it out would tell no entries apart.
      if (file == request_.inject) continue;
      if (std::find(probe.left_out.begin(), probe.left_out.end(), file) == probe.left_out.end()) {
        probe.left_out.push_back(file);
      }
    }
    if (probe.left_out.empty()) return false;
    RunResult result = backend_.Run(probe);
    if (result.bundler_failed) {
      batch_.lost = base::Status::Error(result.errors.empty() ? "the bundler failed"
                                                              : result.errors.front().text);
      return true;
    }
    // The probe can be used only if it ran without errors and answered for each entry; otherwise
    // Narrow falls back to halves.
    if (!result.errors.empty() || !result.reads_left_out ||
        result.reads_left_out->size() != which.size()) {
      return false;
    }
    std::vector<size_t> others;
    for (size_t k = 0; k < which.size(); ++k) {
      // Readers are failed simply by not being run again: if B and D of A to E read the file,
      // `others` is {0, 2, 4}.
      if (!(*result.reads_left_out)[k]) others.push_back(which[k]);
    }
    // Running all of them again would repeat the same failure without end.
    if (others.size() == which.size()) return false;  // the errors lie elsewhere
    if (!others.empty()) Run(others);
    return true;
  }

  // `which` failed with `errors`: finds the entries among them that build.
  void Narrow(const std::vector<size_t>& which, const std::vector<BundlerError>& errors) {
    // A single failed entry can't be split: it stays unbuilt, and the recursion ends.
    if (which.size() <= 1) return;
    // Errors in the injected module belong to every output.
    bool all_in_inject = !request_.inject.empty();
    std::vector<bool> suspect(which.size(), false);
    size_t suspects = 0;
    for (const BundlerError& error : errors) {
      if (!error.location) {
        all_in_inject = false;
        continue;
      }
      const std::string file = base::JoinPath({request_.working_dir, error.location->file});
      if (file != request_.inject) all_in_inject = false;
      for (size_t k = 0; k < which.size(); ++k) {
        const std::string folder = base::DirName(request_.entries[which[k]].input);
        if (!suspect[k] && base::IsBelow(file, folder)) {
          suspect[k] = true;
          ++suspects;
        }
      }
    }
    if (all_in_inject) return;
    // Splits only when both sides are smaller than `which`, so that the recursion makes progress.
    // With an error in C's folder, A, B, D and E run together, then C alone.
    if (suspects > 0 && suspects < which.size()) {
      std::vector<size_t> rest;
      for (size_t k = 0; k < which.size(); ++k) {
        if (!suspect[k]) rest.push_back(which[k]);
      }
      Run(rest);
      for (size_t k = 0; k < which.size(); ++k) {
        if (suspect[k]) Run({which[k]});
      }
      return;
    }
    if (suspects == 0 && FindReaders(which, errors)) return;
    // There are at least two entries here, so neither half is empty. With five and a placeless
    // error in E, the parts are AB, CDE, C, DE, D and E: seven runs with the first.
    const size_t half = which.size() / 2;
    Run(std::vector<size_t>(which.begin(), which.begin() + static_cast<long>(half)));
    Run(std::vector<size_t>(which.begin() + static_cast<long>(half), which.end()));
  }

 private:
  Backend& backend_;
  const RunRequest& request_;
  IsolatedBatch& batch_;
};

}  // namespace

IsolatedBatch RunIsolated(Backend& backend, const RunRequest& request) {
  IsolatedBatch batch;
  const size_t count = request.entries.size();
  // Sized up front, because Take writes by index.
  batch.built.assign(count, false);
  batch.outputs.resize(count);
  batch.files.resize(count);
  RunResult first = backend.Run(request);
  if (first.bundler_failed) {
    batch.bundler_failed = true;
    batch.errors = std::move(first.errors);
    return batch;
  }
  std::vector<size_t> all(count);
  for (size_t i = 0; i < count; ++i) all[i] = i;
  Narrowing narrowing(backend, request, batch);
  if (first.errors.empty()) {
    narrowing.Take(all, first);
    return batch;
  }
  // Moved before narrowing, which reads them in place and adds none of its own.
  batch.errors = std::move(first.errors);
  narrowing.Narrow(all, batch.errors);
  return batch;
}

}  // namespace bundler
