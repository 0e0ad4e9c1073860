#pragma once

#include <string>
#include <string_view>

#include "js/config.h"

// Configuration scripts evaluated in a helper process of the program's own.
// Some of the engine's work can't be interrupted or bounded from inside:
// compiling a script of hundreds of megabytes, internal operations such as
// collecting millions of keys from a proxy. A process can: the worker runs
// under an operating-system limit on its data size, the program ends it when
// an evaluation goes past its time (or past its memory, should the limit
// miss something), and a worker that died is replaced by the next
// evaluation. A crash of the engine ends the worker, not the program.
namespace js {

// The argument that starts the program as the worker; main looks for it
// before the command line is read.
inline constexpr std::string_view kConfigWorkerArgument = "__config-worker";

// The worker: reads evaluations from standard input and writes their results
// to standard output until its input ends. Returns the exit status.
int RunConfigWorker();

// EvaluateConfig in the worker, started on first use and kept for later
// evaluations, so that a build pays for one process start, not one per
// source. Gives the same results with the same texts, and within the same
// bounds even where the engine can't stop the script itself: such an
// evaluation fails with the bound's description and no place, as a
// ScriptFailed or, once the pass had begun reading the result, a
// SerializeFailed. A worker ended from outside (by a signal it did not raise
// itself) fails the same way with "the configuration worker ended
// unexpectedly (killed by signal N)". Callers are served one at a time.
ConfigResult EvaluateConfigInWorker(std::string_view script, std::string_view source_id,
                                    const ConfigLimits& limits = {});

// Starts the worker, when none runs, without waiting for it to be ready: it
// readies itself while the caller does other work (the bundler's runs) before
// the first evaluation.
void StartConfigWorker();

// The program started as the worker with kConfigWorkerArgument: this one
// (/proc/self/exe) unless a test names the built program. A worker already
// running is ended.
void SetConfigWorkerProgram(const std::string& path);

}  // namespace js
