/*
 * Carries out a run as one esbuild build through the client and sorts the reply into a RunResult.
 * Run lets RunOptions choose the flags, converts the errors first and stops there if any came, so
 * the metadata document is read only after a run without errors. What is read from it then depends
 * on whether files were left out or a graph was asked for.
 */
#include "esbuild_backend/esbuild_backend.h"

#include <sys/stat.h>

#include "esbuild_backend/build_graph.h"
#include "esbuild_backend/messages.h"
#include "esbuild_backend/run_options.h"

namespace esbuild_backend {

base::Status EsbuildBackend::Check() { return client_.Check(); }

std::string EsbuildBackend::Identity() {
  struct stat st;
  std::string identity = client_.binary();
  // If stat fails, the identity is the bare path. Inode and change time tell apart a replaced
  // binary even when its size and modification time are the same.
  if (::stat(identity.c_str(), &st) == 0) {
    for (long long part :
         {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
          static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
          static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
          static_cast<long long>(st.st_ctim.tv_nsec)}) {
      identity += " " + std::to_string(part);
    }
  }
  return identity;
}

namespace {

// A run that could not write its outputs (a full disk, a folder it may not
// write) fails as a whole, whatever its sources hold: it is the disk's
// failure, not theirs.
bool WriteFailed(const std::vector<esbuild::Message>& errors) {
  for (const esbuild::Message& error : errors) {
    if (!error.location && (error.text.starts_with("Failed to write to output file: ") ||
                            error.text.starts_with("Failed to create output directory: "))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<bundler::MemoryOutput> PairWithMaps(std::vector<esbuild::OutputFile> files) {
  std::vector<bundler::MemoryOutput> scripts;
  // These point into `files`, which must not grow or shrink until the maps are taken.
  std::vector<esbuild::OutputFile*> maps;
  for (esbuild::OutputFile& file : files) {
    if (file.path.ends_with(".map")) {
      maps.push_back(&file);
    } else {
      scripts.push_back({file.path, std::move(file.contents), {}});
    }
  }
  // Each map comes right before its script; matched by name all the same.
  size_t next_map = 0;
  // A script without a map leaves next_map where it is. With maps A, C and scripts A, B, C, B
  // finds nothing and C still starts its search at map C.
  for (bundler::MemoryOutput& script : scripts) {
    for (size_t k = next_map; k < maps.size(); ++k) {
      if (maps[k]->path == script.path + ".map") {
        script.map = std::move(maps[k]->contents);
        next_map = k + 1;
        break;
      }
    }
  }
  return scripts;
}

bundler::RunResult EsbuildBackend::Run(const bundler::RunRequest& request) {
  const esbuild::BuildOptions options = RunOptions(request);
  esbuild::BuildResult built = client_.Build(options);
  bundler::RunResult result;
  // Must come before the next line, which moves the errors away.
  result.bundler_failed = built.service_failed || WriteFailed(built.errors);
  result.errors = ToBundlerErrors(std::move(built.errors));
  if (!result.errors.empty()) return result;
  if (request.kind == bundler::RunKind::kConfigs && request.left_out.empty()) {
    result.outputs = PairWithMaps(std::move(built.output_files));
  }
  std::vector<std::string> ids;
  for (const bundler::RunEntry& entry : request.entries) {
    // "A/index" gives "A" and "x/y/index" gives "x/y"; a name without a slash stays whole, since
    // rfind then returns npos.
    ids.push_back(entry.output_name.substr(0, entry.output_name.rfind('/')));
  }
  // Such a run returns here, so `files` stays unfilled even when a graph was passed.
  if (!request.left_out.empty()) {
    result.reads_left_out = ReadLeftOutImports(built.metafile, options.abs_working_dir,
                                               request.out_dir, ids, request.left_out);
    return result;
  }
  if (request.graph) {
    result.files = ReadScriptGraph(built.metafile, options.abs_working_dir, request.out_dir, ids,
                                   *request.graph);
  }
  return result;
}

std::vector<bundler::BundlerError> EsbuildBackend::MergeRuns(
    std::vector<bundler::BundlerError> errors) const {
  return MergeBatchErrors(std::move(errors));
}

}  // namespace esbuild_backend
