#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "bundler/script_graph.h"

namespace bundler {

// One module to bundle and the name of its output below the run's output
// folder, without extension ("Alpha/index").
struct RunEntry {
  std::string input;
  std::string output_name;
};

// Where an error points in an input file, as the bundler's own command line
// shows it: the file relative to the run's working folder, the line counted
// from 1, the column from 0.
struct Location {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
  // The line's text as the bundler read it, for showing the place in it;
  // empty when the bundler gave none. The column counts its bytes.
  std::string line_text = {};

  // "FILE:LINE:COLUMN", as the bundler's command line writes it.
  std::string Text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
  }
};

struct BundlerError {
  std::string text;
  std::optional<Location> location;
};

// The two runs a build makes.
enum class RunKind {
  // Each entry into one self-contained classic script written to disk,
  // leaving its exports in the global `source`, with `inject` prepended as a
  // module.
  kScripts,
  // Each entry into an ES2020 classic script held in memory, assigning its
  // exports to the global `global`, with a source map beside it.
  kConfigs,
};

struct RunRequest {
  RunKind kind = RunKind::kScripts;
  std::vector<RunEntry> entries;
  std::string working_dir;  // absolute; error locations are relative to it
  std::string out_dir;      // absolute; outputs are named below it
  std::string inject;       // kScripts: the module injected into every script
  // When set, the result tells per entry what its output was made of, with
  // the inputs' paths interned here. Reading that costs time at thousands of
  // entries, so only a caller that keeps it asks.
  PathTable* graph = nullptr;
  // Absolute paths of files to leave out: the run does not read them,
  // writes nothing, and tells per entry whether its output would have read
  // one (RunResult::reads_left_out). How a failed run finds the entries
  // that read a broken shared file without bundling each alone.
  std::vector<std::string> left_out;
};

// An output of a kConfigs run: the script's path (which the map's sources are
// relative to), its code and its source map.
struct MemoryOutput {
  std::string path;
  std::string code;
  std::string map;
};

struct RunResult {
  // In the order one run gives them; empty when the run succeeded.
  std::vector<BundlerError> errors;
  // The run could not be made or its answer was lost (the bundler is
  // missing, died or went silent): `errors` then holds one text saying so.
  bool bundler_failed = false;
  // kConfigs: one per entry, in entry order, when the run succeeded.
  std::vector<MemoryOutput> outputs;
  // When asked for and the bundler's record of the run could be read: per
  // entry, the files written for it and the files it was made from.
  std::optional<std::vector<ScriptFiles>> files;
  // For a request with files left out, when the run succeeded: per entry.
  std::optional<std::vector<bool>> reads_left_out;
};

// The bundler a build drives. The program's is esbuild's service
// (esbuild_backend/); tests hand in their own. Runs may be made from two
// threads at once.
class Backend {
 public:
  virtual ~Backend() = default;

  // Makes sure the bundler can run, so that a build learns that it is bound
  // to fail before it changes anything. Fails with the text a failed run
  // would carry.
  virtual base::Status Check() = 0;

  // What tells this bundler from another for the rebuild state: a rebuild
  // after it changed (an upgrade, a reinstall) trusts nothing it carried.
  virtual std::string Identity() = 0;

  virtual RunResult Run(const RunRequest& request) = 0;

  // The errors of several runs over parts of a list of entries, ordered as
  // one run over all of them would give them, each repeat kept once.
  virtual std::vector<BundlerError> MergeRuns(std::vector<BundlerError> errors) const = 0;
};

}  // namespace bundler
