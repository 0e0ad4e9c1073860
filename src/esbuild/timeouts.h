#pragma once

#include <chrono>

namespace esbuild {

// How long the service process may keep us waiting. Both bounds are about a
// process that has stopped working without exiting (stuck, stopped, or not the
// bundler at all); one that exits is noticed at once.
struct Timeouts {
  // From starting the binary until it announces its version. The real binary
  // does so in milliseconds; the rest is room for a loaded machine.
  std::chrono::milliseconds handshake = std::chrono::seconds(15);
  // How long a running service may send nothing at all before it counts as
  // hung and is ended. Started with --ping, it sends a request every second
  // while alive, also in the middle of a long build, so silence this long
  // means it no longer runs.
  std::chrono::milliseconds silence = std::chrono::seconds(15);
};

}  // namespace esbuild
