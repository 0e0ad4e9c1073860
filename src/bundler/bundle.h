#pragma once

#include <string>

namespace bundler {

class BuildState;
struct BuildTools;

// What a build does when the bundler can't be used (missing, not executable,
// not answering): the check comes before the output folder is touched.
enum class UnusableBundler {
  kFatal,      // log the problem and end the program with status 1
  kSkipBuild,  // log the problem and leave the output folder as it is
};

// One complete build of the project at base_dir into bundles/<output_folder>.
// A relative base_dir is taken from the working directory. Failures are
// logged (per-source ones printed); a fatal one ends the program with status
// 1. Returns true when every source got its script and its metadata and
// every output was written; false when anything was reported. With a
// `state`, the build reuses what the previous build with that state left
// (see BuildState) and leaves in it what the next one needs; the output is
// the same byte for byte.
bool Bundle(const std::string& base_dir, const std::string& output_folder, const BuildTools& tools,
            UnusableBundler unusable = UnusableBundler::kFatal, BuildState* state = nullptr);

}  // namespace bundler
