#pragma once

#include <string>

namespace bundler {

class BuildState;
struct BuildTools;

// How a build ended. A build reports what went wrong through its tools'
// reporter; what that means for the program is its caller's to decide.
struct BundleResult {
  enum class Outcome {
    kClean,     // every source got its script and its metadata, every output was written
    kReported,  // the build ran to its end, and something was reported
    // Nothing was built: `line` says why. Checked before the output folder
    // is touched: `src` can't be listed, the output folder is outside
    // bundles/. Or the output folder could not be replaced.
    kFatal,
    // Nothing was built and the output folder is as it was: the bundler
    // can't be used (missing, not executable, not answering); `line` says so.
    kBundlerUnusable,
    // The build ran, but what it made is not whole for a reason that is no
    // source's own: the bundler was lost part-way, a write failed (a full
    // disk), or what was written could not be synced. Nothing was
    // published: the output folder holds the previous repository, and
    // `line` says why.
    kNotPublished,
  };
  Outcome outcome = Outcome::kClean;
  std::string line;  // for kFatal, kBundlerUnusable and kNotPublished: the log line, escaped
};

// One complete build of the project at base_dir into bundles/<output_folder>.
// A relative base_dir is taken from the working directory. With a `state`,
// the build reuses what the previous build with that state left (see
// BuildState) and leaves in it what the next one needs; the output is the
// same byte for byte.
BundleResult Bundle(const std::string& base_dir, const std::string& output_folder,
                    const BuildTools& tools, BuildState* state = nullptr);

}  // namespace bundler
