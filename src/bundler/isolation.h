#pragma once

#include <optional>
#include <vector>

#include "base/status.h"
#include "bundler/backend.h"
#include "bundler/script_graph.h"

namespace bundler {

// A bundler run over one batch of entries, narrowed down when it fails, so
// that a mistake costs only the entries it belongs to. An error belongs to
// the entries whose output reads the file it names; since a failed run says
// nothing of what each entry read, the failed batch is run again in parts:
// first without the entries in whose folder the errors' files lie, those
// then each alone; where the errors name no such folder, in halves. Every
// part that runs without an error gives its entries' outputs, exactly as the
// whole batch would have. A batch without errors costs its one run.
struct IsolatedBatch {
  // The first run's errors, in its order: what the batch reports. The parts'
  // runs repeat some of them and report nothing.
  std::vector<BundlerError> errors;
  // The bundler could not make a run; `errors` then holds its one text, and
  // entries not built by then are not built.
  bool bundler_failed = false;
  // Failed when the bundler failed while the batch was being narrowed down,
  // with its text; the entries not built by then are not built.
  base::Status lost;
  std::vector<bool> built;  // per entry: its output came from a run without errors
  // Per entry, when built: kConfigs' in-memory output, and what the output
  // was made of when the request asked for it and the run told.
  std::vector<MemoryOutput> outputs;
  std::vector<std::optional<ScriptFiles>> files;
};

IsolatedBatch RunIsolated(Backend& backend, const RunRequest& request);

}  // namespace bundler
