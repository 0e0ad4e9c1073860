#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace esbuild {

// The largest frame taken from the service, 256 MiB. The largest answer it
// gives us is a script run's with its outputs in memory (a run that leaves
// files out): 100 sources (bundler::kScriptBatchSize) of the benchmark
// project (bench/generate.py; each script bundles htmlparser2, he and the
// Buffer shim, 420 KB) came back as one frame of 42.9 MB, metafile included;
// a configuration run of the same 100, source maps included, as 0.3 MB. The
// limit leaves six times that, for sources whose scripts average 2.5 MB; a
// frame that claims more is not an answer but a broken stream.
inline constexpr uint32_t kMaxFrame = 256 * 1024 * 1024;

// What the service process may do before it counts as lost. Each bound is
// about a process that has stopped working without exiting (stuck, stopped,
// looping, or not the bundler at all); one that exits is noticed at once.
struct Bounds {
  // From starting the binary until it announces its version. The real binary
  // does so in milliseconds; the rest is room for a loaded machine.
  std::chrono::milliseconds handshake = std::chrono::seconds(15);
  // How long a running service may send nothing at all before it counts as
  // hung and is ended. Started with --ping, it sends a request every second
  // while alive, also in the middle of a long build, so silence this long
  // means it no longer runs.
  std::chrono::milliseconds silence = std::chrono::seconds(15);
  // How long one request may go without its answer, whatever the process
  // sends meanwhile: its pings show that it runs, not that it still works on
  // ours. A script run of 100 sources takes seconds (the benchmark's, in
  // memory: 3.6 s on two loaded cores); five minutes leaves room for far
  // larger sources and slower machines, and QM_BUNDLER_TIMEOUT changes it
  // for the program (SharedClient).
  std::chrono::milliseconds answer = std::chrono::minutes(5);
  uint32_t max_frame = kMaxFrame;
};

// QM_BUNDLER_TIMEOUT's text as an answer bound: whole seconds, from 1 to a
// week. A failure says what was wrong with it.
base::Status ParseAnswerBound(std::string_view seconds, std::chrono::milliseconds* bound);

}  // namespace esbuild
