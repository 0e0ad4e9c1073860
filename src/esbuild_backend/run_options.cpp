#include "esbuild_backend/run_options.h"

namespace esbuild_backend {

esbuild::BuildOptions RunOptions(const bundler::RunRequest& request) {
  esbuild::BuildOptions options;
  for (const bundler::RunEntry& entry : request.entries) {
    options.entries.push_back({entry.input, entry.output_name});
  }
  // Errors come back as values, never printed by the binary; the metadata
  // document is what tells which files each output was made of.
  switch (request.kind) {
    case bundler::RunKind::kScripts:
      options.flags = {
          "--log-level=silent",
          "--log-limit=0",
          "--format=iife",
          "--global-name=source",
          "--bundle",
          "--metafile",
          "--outdir=" + request.out_dir,
          "--inject:" + request.inject,
      };
      options.write = true;
      break;
    case bundler::RunKind::kConfigs:
      // The outputs stay in memory, but esbuild names outputs only below an
      // output folder. They come back in the entries' order, each script
      // after its source map; an external map leaves the script's bytes as
      // they are.
      options.flags = {
          "--log-level=silent",
          "--log-limit=0",
          "--target=es2020",
          "--format=iife",
          "--global-name=global",
          "--platform=browser",
          "--bundle",
          "--metafile",
          "--sourcemap=external",
          "--sources-content=false",
          "--outdir=" + request.out_dir,
      };
      options.write = false;
      break;
  }
  // A file is left out by matching its resolved path; what such a run
  // would write is of no use.
  for (const std::string& file : request.left_out) options.flags.push_back("--external:" + file);
  if (!request.left_out.empty()) options.write = false;
  options.abs_working_dir = request.working_dir;
  return options;
}

}  // namespace esbuild_backend
