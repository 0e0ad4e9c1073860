#pragma once

#include <string>
#include <vector>

#include "bundler/backend.h"
#include "esbuild/client.h"

namespace esbuild_backend {

// The build's bundler as esbuild's long-running service, through `client`,
// which must outlive it. Everything the build needs to know of esbuild (its
// flags, its metadata document, the shape and order of its messages) stays
// behind this.
class EsbuildBackend : public bundler::Backend {
 public:
  explicit EsbuildBackend(esbuild::Client& client) : client_(client) {}

  base::Status Check() override;
  // The binary's path with its file identity and times: a reinstalled or
  // upgraded binary is another bundler.
  std::string Identity() override;
  bundler::RunResult Run(const bundler::RunRequest& request) override;
  std::vector<bundler::BundlerError> MergeRuns(
      std::vector<bundler::BundlerError> errors) const override;

 private:
  esbuild::Client& client_;
};

// The in-memory outputs of a configuration run: each script with the source
// map esbuild names after it, in the order the run gave them. A missing map
// costs only the mapped places.
std::vector<bundler::MemoryOutput> PairWithMaps(std::vector<esbuild::OutputFile> files);

}  // namespace esbuild_backend
