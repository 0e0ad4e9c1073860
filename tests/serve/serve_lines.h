#pragma once

// Log lines of `serve` that its tests wait for.
namespace serve_lines {

inline constexpr char kBuildStart[] = "bundler: base directory: ";
inline constexpr char kBuildDone[] = "bundler: generated versioning file: ";
inline constexpr char kReady[] = "serve: r = restart; s = stop;";
inline constexpr char kChanged[] = "watcher: typescript files changed";

}  // namespace serve_lines
